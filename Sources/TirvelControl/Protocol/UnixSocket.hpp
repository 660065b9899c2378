#pragma once

// Unix-domain stream sockets for both sides of the control connection, and line framing.

#include "TirvelControl/Services/Result.hpp"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tirvel {

namespace UnixSocket {

struct Failure {
    enum class Case {
        pathTooLong,  // the path does not fit a socket address
        system,       // a system call failed
        served,       // listen: another process accepts connections on the socket at the path
    };
    Case kind = Case::system;
    std::string path;         // pathTooLong, served
    std::string call;         // system: "socket", "connect" or "listen"
    std::int32_t number = 0;  // system: the error number

    static Failure pathTooLong(std::string path);
    static Failure system(std::string call, std::int32_t number);
    static Failure served(std::string path);

    // "The socket path is too long: <path>", "<call>: <strerror(number)>" or "The socket is already
    // being served: <path>".
    std::string description() const;
    // The error number of a system failure.
    std::optional<std::int32_t> code() const;

    friend bool operator==(const Failure&, const Failure&);
};

// A connected descriptor, configured with the read time-out and a write time-out of 5 seconds. A path
// of more than 103 bytes is pathTooLong; one holding a NUL byte fails with EINVAL, since it would name
// another address than the file given. A listener whose backlog stays full (it hangs, or never
// accepts) fails with ETIMEDOUT after `timeout` seconds, or after the write time-out where `timeout`
// is 0: even a connection that may wait for ever for its lines must not wait for ever to be made.
Result<int, Failure> connect(std::string_view path, double timeout);
// A listening descriptor. A socket at the path is tried first: when a connection to it is accepted,
// another process serves it and the result is `served`, with the socket left alone; only a socket
// that refuses the connection (a stale one) is removed. Another kind of file is never removed, and
// the socket file is never reachable with wider permissions than owner read and write. Servers
// starting at the same path take turns through a lock on the file "<path>.lock" beside it, made
// owner-only and left in place.
Result<int, Failure> listen(std::string_view path, int backlog);
// No broken-pipe signal, then the receive and send time-outs (0 waits without limit).
void configure(int fd, double readTimeout, double writeTimeout);
// Whether the other end of an accepted or connected socket runs as this process's real user.
bool peerIsCurrentUser(int fd);
// Writes every byte, repeating interrupted and partial writes; false on any other failure. On a socket
// a closed peer never raises SIGPIPE; a descriptor that is not a socket gets plain writes.
bool write(std::string_view bytes, int fd);

}  // namespace UnixSocket

class LineBuffer {
public:
    void append(std::string_view bytes);
    // At most `most` bytes of one read(2) of `fd`, appended where they are read to; what read returned.
    ssize_t readFrom(int fd, std::size_t most);
    // The next complete line without its line feed, or absent.
    std::optional<std::string> nextLine();
    std::size_t count() const { return pending_.size() - start_; }

private:
    void compact();

    std::string pending_;
    std::size_t start_ = 0;     // bytes before this offset were already returned
    std::size_t searched_ = 0;  // no line feed in [start_, searched_)
};

class LineReader {
public:
    // Far above any real answer (a list of every workspace is kilobytes); a peer sending more without
    // a line feed is not one to wait for.
    static constexpr std::size_t longestLine = 16u << 20;

    explicit LineReader(int fd) : fd_(fd) {}
    // The next complete line, or absent at end of stream, on a read failure, or when the socket's
    // receive time-out has run out since the call began: the time-out bounds the whole line, however
    // the peer spreads its bytes, not each read. Without a time-out (0, or no socket) it waits as
    // long as the descriptor does. A line longer than `longestLine` is absent too, and so is every
    // later one: its end is not known.
    std::optional<std::string> next();
    int fd() const { return fd_; }

private:
    int fd_;
    bool overlong_ = false;
    LineBuffer buffer_;
};

}  // namespace tirvel

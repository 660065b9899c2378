#pragma once

// Whole reads and writes on file descriptors, path resolution and the system's error texts, with
// one rule for interrupted, would-block and short calls wherever the library and its programs use
// them.
//
// The rule: a call interrupted by a signal (EINTR) is made again; a call that would block (EAGAIN)
// waits for the descriptor when it is non-blocking, and fails when it is blocking, where only a
// time-out set on it (SO_SNDTIMEO, SO_RCVTIMEO) can have run out; a short write goes on with the
// rest; a write that takes nothing fails (errno EIO). A failure leaves errno set.

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tirvel::files {

// Writes all of `bytes` with write(2).
bool writeAll(int fd, std::string_view bytes);
// Writes all of `bytes` with send(2) and the flags that keep a closed peer from raising SIGPIPE; a
// descriptor that is no socket gets write(2) instead.
bool sendAll(int fd, std::string_view bytes);

// Bytes read whole into memory of their own that nothing cleared first: a hook input of a megabyte
// is read once and then only looked at.
class Bytes {
public:
    Bytes() = default;
    // A copy of bytes held elsewhere.
    explicit Bytes(std::string_view bytes);
    std::string_view view() const { return {data_.get(), size_}; }

private:
    friend std::optional<Bytes> readBytes(int fd, std::size_t limit);
    struct Free {
        void operator()(char* data) const { std::free(data); }
    };
    std::unique_ptr<char, Free> data_;
    std::size_t size_ = 0;
};

// The descriptor's content from its current offset to its end; absent when a read fails, or (errno
// EFBIG) when it holds more than `limit` bytes, which is known without taking room for more.
std::optional<Bytes> readBytes(int fd, std::size_t limit = std::numeric_limits<std::size_t>::max());
// The same in a string.
std::optional<std::string> readAll(int fd, std::size_t limit = std::numeric_limits<std::size_t>::max());
// The whole of a regular file; absent when it cannot be opened or read, or is no regular file
// (errno EISDIR for a folder, EINVAL for anything else).
std::optional<std::string> readFile(const std::string& path);

// The absolute path with every symbolic link, "." and ".." resolved (realpath); absent when a part
// of it is missing or cannot be searched.
std::optional<std::string> resolvedPath(const std::string& path);

// The system's text for an errno value ("No such file or directory"); safe in any thread.
std::string errorText(int number);
// The current folder, or empty when it cannot be found (it was removed, or is out of reach).
std::string currentDirectory();

}  // namespace tirvel::files

#include "TirvelControl/Protocol/UnixSocket.hpp"

#include "TirvelControl/Services/Files.hpp"
#include "TirvelControl/Services/Platform.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace tirvel {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

namespace UnixSocket {

Failure Failure::pathTooLong(std::string path) {
    Failure failure;
    failure.kind = Case::pathTooLong;
    failure.path = std::move(path);
    return failure;
}

Failure Failure::system(std::string call, std::int32_t number) {
    Failure failure;
    failure.kind = Case::system;
    failure.call = std::move(call);
    failure.number = number;
    return failure;
}

Failure Failure::served(std::string path) {
    Failure failure;
    failure.kind = Case::served;
    failure.path = std::move(path);
    return failure;
}

std::string Failure::description() const {
    if (kind == Case::pathTooLong) {
        return "The socket path is too long: " + path;
    }
    if (kind == Case::served) {
        return "The socket is already being served: " + path;
    }
    return call + ": " + files::errorText(number);
}

std::optional<std::int32_t> Failure::code() const {
    if (kind == Case::system) {
        return number;
    }
    return std::nullopt;
}

bool operator==(const Failure& a, const Failure& b) {
    if (a.kind != b.kind) {
        return false;
    }
    if (a.kind != Failure::Case::system) {
        return a.path == b.path;
    }
    return a.call == b.call && a.number == b.number;
}

namespace {

// The address for a path, or the failure that stops the operation before any socket exists.
struct Address {
    sockaddr_un storage{};
    socklen_t length = 0;
};

Result<Address, Failure> addressFor(std::string_view path, const char* call) {
    if (path.size() > platform::socketPathLimit) {
        return tirvel::failure(Failure::pathTooLong(std::string(path)));
    }
    // A NUL byte would cut the path short and, at the start, name a Linux abstract socket instead of
    // the file the caller gave.
    if (path.find('\0') != std::string_view::npos) {
        return tirvel::failure(Failure::system(call, EINVAL));
    }
    Address address;
    address.storage.sun_family = AF_UNIX;
    std::memcpy(address.storage.sun_path, path.data(), path.size());
    address.length = static_cast<socklen_t>(sizeof address.storage);
#ifdef __APPLE__
    address.storage.sun_len = static_cast<decltype(address.storage.sun_len)>(sizeof address.storage);
#endif
    return address;
}

// Every write waits at most this long, and so does a connection whose reads may wait for ever.
constexpr double longestWrite = 5;

Clock::duration durationOf(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A stream socket that is not inherited by programs the caller starts (the application launches
// other programs, which must not keep its listening socket alive).
int streamSocket(bool nonBlocking = false) {
#if defined(SOCK_CLOEXEC) && defined(SOCK_NONBLOCK)
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
#else
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        if (nonBlocking) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    return fd;
#endif
}

// Connects the non-blocking socket within `seconds`; false with errno set otherwise (ETIMEDOUT when
// the time ran out). A Unix socket connects at once while the listener's backlog has room. Linux
// says EAGAIN while it is full and offers nothing to wait on, so the call is made again after a
// pause that grows to a twentieth of a second; a system that completes the connection later says
// EINPROGRESS, and the socket is waited for.
bool connectWithin(int fd, const sockaddr* address, socklen_t length, double seconds) {
    // Counted from the first attempt that does not connect at once, so that the usual connection
    // costs no clock.
    std::optional<Clock::time_point> deadline;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::connect(fd, address, length) == 0) {
            return true;
        }
        const int number = errno;
        const Clock::time_point now = Clock::now();
        if (!deadline) {
            deadline = now + durationOf(seconds);
        }
        const Clock::duration left = *deadline - now;
        if (number == EINPROGRESS || number == EALREADY || number == EINTR) {
            const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            pollfd polled{fd, POLLOUT, 0};
            const int ready = milliseconds > 0 ? ::poll(&polled, 1, static_cast<int>(milliseconds)) : 0;
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                errno = ready == 0 ? ETIMEDOUT : errno;
                return false;
            }
            int result = 0;
            socklen_t size = sizeof result;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0) {
                return false;
            }
            errno = result;
            return result == 0;
        }
        if (number != EAGAIN) {
            errno = number;
            return false;
        }
        if (left <= Clock::duration::zero()) {
            errno = ETIMEDOUT;
            return false;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, left));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

Result<int, Failure> failClosing(int fd, const char* call) {
    const int number = errno;
    ::close(fd);
    return tirvel::failure(Failure::system(call, number));
}

enum class Probe { served, stale, gone, unknown };

// Whether anyone answers on the socket at the address. The probe does not block: a server whose
// backlog is full is busy, not gone, and must not hold up the caller. On `unknown`, errno says why.
Probe probe(const Address& address) {
    const int fd = streamSocket();
    if (fd < 0) {
        return Probe::unknown;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int result = 0;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
    } while (result != 0 && errno == EINTR);
    const int number = errno;
    ::close(fd);
    if (result == 0 || number == EAGAIN || number == EINPROGRESS || number == EALREADY || number == EISCONN) {
        return Probe::served;
    }
    if (number == ECONNREFUSED) {
        return Probe::stale;
    }
    if (number == ENOENT) {
        return Probe::gone;
    }
    errno = number;
    return Probe::unknown;
}

// Held from the probe of a socket at the path to the listen on the new one. Without it, a server
// starting in the same instant can probe before the first binds and remove the first one's socket
// afterwards: both then listen, the first on a file nobody can reach. The holder keeps it for the
// moment those steps take, so a lock that stays taken for seconds belongs to a process that is stuck,
// and the wait for it ends (EWOULDBLOCK).
class ListenLock {
public:
    explicit ListenLock(const std::string& socketPath) {
        const std::string path = socketPath + ".lock";
        // Not through a link, which could make the file somewhere else; without blocking on a FIFO.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd_ < 0) {
            return;
        }
        struct stat status {};
        if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
            release(EINVAL);
            return;
        }
        const Clock::time_point deadline = Clock::now() + durationOf(longestWrite);
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                locked_ = true;
                return;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EWOULDBLOCK || Clock::now() >= deadline) {
                release(errno);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~ListenLock() { release(0); }
    ListenLock(const ListenLock&) = delete;
    ListenLock& operator=(const ListenLock&) = delete;

    // When false, errno says why.
    bool locked() const { return locked_; }

private:
    // Closing the file drops the lock. The file stays: a server that removed it would let the next
    // one lock a new file while a third still holds the old one.
    void release(int number) {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        locked_ = false;
        if (number != 0) {
            errno = number;
        }
    }

    int fd_ = -1;
    bool locked_ = false;
};

timeval timevalFor(double seconds) {
    // Callers pass small constants; anything not finite and non-negative means no limit, and the
    // cap keeps the conversion defined.
    if (!(seconds >= 0) || !std::isfinite(seconds)) {
        seconds = 0;
    }
    seconds = std::min(seconds, 100'000'000.0);
    const double whole = std::floor(seconds);
    timeval value{};
    value.tv_sec = static_cast<decltype(value.tv_sec)>(whole);
    value.tv_usec = static_cast<decltype(value.tv_usec)>((seconds - whole) * 1'000'000);
    return value;
}

}  // namespace

Result<int, Failure> connect(std::string_view path, double timeout) {
    auto address = addressFor(path, "connect");
    if (!address) {
        return tirvel::failure(address.error());
    }
    const int fd = streamSocket(true);
    if (fd < 0) {
        return tirvel::failure(Failure::system("socket", errno));
    }
    const double limit = timeout > 0 ? timeout : longestWrite;
    if (!connectWithin(fd, reinterpret_cast<const sockaddr*>(&address->storage), address->length, limit)) {
        return failClosing(fd, "connect");
    }
    // Reads and writes block again, each bounded by its time-out. A new socket has no other status
    // flag to keep.
    ::fcntl(fd, F_SETFL, 0);
    configure(fd, timeout, longestWrite);
    return fd;
}

Result<int, Failure> listen(std::string_view path, int backlog) {
    auto address = addressFor(path, "listen");
    if (!address) {
        return tirvel::failure(address.error());
    }
    const int fd = streamSocket();
    if (fd < 0) {
        return tirvel::failure(Failure::system("socket", errno));
    }
    const std::string file(path);
    const ListenLock lock(file);
    if (!lock.locked()) {
        return failClosing(fd, "listen");
    }
    // Only a socket left by an earlier run is cleared away. A regular file, a folder or a symbolic
    // link stays, and bind then fails on it (EADDRINUSE): the path is not ours to delete.
    struct stat existing {};
    if (::lstat(file.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) {
        switch (probe(*address)) {
            case Probe::served:
                ::close(fd);
                return tirvel::failure(Failure::served(file));
            case Probe::stale:
                ::unlink(file.c_str());
                break;
            case Probe::gone:
                break;
            case Probe::unknown:
                // Nothing says the socket is dead (no permission to connect, say): it stays, and so
                // does whoever may be serving it.
                return failClosing(fd, "listen");
        }
    }
    // bind creates the file with the process's umask applied, so without this the socket would be
    // reachable by others until the chmod below. umask is process-wide: a file another thread creates
    // in this instant gets narrower permissions than it asked for, never wider, which is the safe way
    // to be wrong.
    const mode_t previousMask = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address->storage), address->length);
    const int bindError = errno;
    ::umask(previousMask);
    if (bound != 0) {
        errno = bindError;
        return failClosing(fd, "listen");
    }
    if (::chmod(file.c_str(), S_IRUSR | S_IWUSR) != 0) {
        return failClosing(fd, "listen");
    }
    if (::listen(fd, backlog) != 0) {
        return failClosing(fd, "listen");
    }
    return fd;
}

void configure(int fd, double readSeconds, double writeSeconds) {
    platform::suppressBrokenPipe(fd);
    const timeval receive = timevalFor(readSeconds);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
    const timeval send = timevalFor(writeSeconds);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
}

bool peerIsCurrentUser(int fd) {
    const auto peer = platform::peerUserID(fd);
    return peer && *peer == ::getuid();
}

bool write(std::string_view bytes, int fd) {
    return files::sendAll(fd, bytes);
}

}  // namespace UnixSocket

// Drops the returned prefix once it outweighs what is left, so that memory stays bounded and each
// byte is moved a bounded number of times however the stream is cut.
void LineBuffer::compact() {
    if (start_ > 0 && start_ >= pending_.size() - start_) {
        pending_.erase(0, start_);
        searched_ -= start_;
        start_ = 0;
    }
}

void LineBuffer::append(std::string_view bytes) {
    compact();
    pending_.append(bytes);
}

ssize_t LineBuffer::readFrom(int fd, std::size_t most) {
    compact();
    const std::size_t had = pending_.size();
    // The room is cleared and then written over by the read: the pages it takes are those the bytes
    // need.
    pending_.resize(had + most);
    const ssize_t count = ::read(fd, pending_.data() + had, most);
    pending_.resize(had + (count > 0 ? static_cast<std::size_t>(count) : 0));
    return count;
}

std::optional<std::string> LineBuffer::nextLine() {
    const std::size_t from = std::max(searched_, start_);
    const void* found =
        from < pending_.size() ? std::memchr(pending_.data() + from, '\n', pending_.size() - from) : nullptr;
    if (!found) {
        searched_ = pending_.size();
        return std::nullopt;
    }
    const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - pending_.data());
    std::string line;
    const std::size_t rest = pending_.size() - end - 1;
    if (start_ == 0 && rest < end) {
        // A long line at the front: hand over the buffer itself and keep only the short rest.
        std::string remainder = pending_.substr(end + 1);
        pending_.resize(end);
        line = std::move(pending_);
        pending_ = std::move(remainder);
        start_ = 0;
    } else {
        line = pending_.substr(start_, end - start_);
        start_ = end + 1;
        if (start_ == pending_.size()) {
            pending_.clear();
            start_ = 0;
        }
    }
    searched_ = start_;
    return line;
}

namespace {

// The receive time-out set on the socket, or absent where there is none (0, or no socket).
std::optional<Clock::duration> receiveTimeout(int fd) {
    timeval value{};
    socklen_t size = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, &size) != 0 ||
        (value.tv_sec == 0 && value.tv_usec == 0)) {
        return std::nullopt;
    }
    return std::chrono::seconds(value.tv_sec) + std::chrono::microseconds(value.tv_usec);
}

}  // namespace

std::optional<std::string> LineReader::next() {
    // The first read waits for the socket's own time-out, which is all the time the line has; only
    // when it brings part of a line is the time left worked out, so that an answer arriving whole
    // costs no more calls than before.
    Clock::time_point started;
    std::optional<std::optional<Clock::time_point>> deadline;
    for (bool first = true; !overlong_; first = false) {
        std::optional<std::string> line = buffer_.nextLine();
        if (line && line->size() <= longestLine) {
            return line;
        }
        if (line || buffer_.count() > longestLine) {
            overlong_ = true;
            buffer_ = LineBuffer();
            break;
        }
        if (first) {
            started = Clock::now();
        } else {
            if (!deadline) {
                const std::optional<Clock::duration> timeout = receiveTimeout(fd_);
                deadline = timeout ? std::optional(started + *timeout) : std::nullopt;
            }
            if (*deadline) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(**deadline - Clock::now()).count();
                pollfd polled{fd_, POLLIN, 0};
                const int ready = left > 0 ? ::poll(&polled, 1, static_cast<int>(left)) : 0;
                if (ready == 0) {
                    return std::nullopt;
                }
                if (ready < 0 && errno == EINTR) {
                    continue;
                }
            }
        }
        char chunk[4096];
        const ssize_t count = ::read(fd_, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return std::nullopt;
        }
        buffer_.append(std::string_view(chunk, static_cast<std::size_t>(count)));
        // A read that fills the chunk starts a long answer (a list of workspaces), which has mostly
        // arrived whole: what is already queued is taken in one read, straight into room of its size,
        // rather than a chunk at a time through a buffer that doubles. Never more than one byte past
        // the longest line is held.
        int queued = 0;
        if (static_cast<std::size_t>(count) == sizeof chunk && ::ioctl(fd_, FIONREAD, &queued) == 0 &&
            queued > 0) {
            const std::size_t held = std::min(buffer_.count(), longestLine + 1);
            const std::size_t most = std::min(static_cast<std::size_t>(queued), longestLine + 1 - held);
            const ssize_t more = most > 0 ? buffer_.readFrom(fd_, most) : 1;
            if (more == 0 || (more < 0 && errno != EINTR)) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

}  // namespace tirvel

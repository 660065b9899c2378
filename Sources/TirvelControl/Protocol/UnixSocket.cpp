#include "TirvelControl/Protocol/UnixSocket.hpp"

#include "TirvelControl/Services/Files.hpp"
#include "TirvelControl/Services/Platform.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace tirvel {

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

// A stream socket that is not inherited by programs the caller starts (the application launches
// other programs, which must not keep its listening socket alive).
int streamSocket() {
#ifdef SOCK_CLOEXEC
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return fd;
#endif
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
    const int fd = streamSocket();
    if (fd < 0) {
        return tirvel::failure(Failure::system("socket", errno));
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address->storage), address->length) != 0) {
        return failClosing(fd, "connect");
    }
    configure(fd, timeout, 5);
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

void configure(int fd, double readTimeout, double writeTimeout) {
    platform::suppressBrokenPipe(fd);
    const timeval receive = timevalFor(readTimeout);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
    const timeval send = timevalFor(writeTimeout);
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

void LineBuffer::append(std::string_view bytes) {
    // Drop the returned prefix once it outweighs what is left, so that memory stays bounded and each
    // byte is moved a bounded number of times however the stream is cut.
    if (start_ > 0 && start_ >= pending_.size() - start_) {
        pending_.erase(0, start_);
        searched_ -= start_;
        start_ = 0;
    }
    pending_.append(bytes);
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

std::optional<std::string> LineReader::next() {
    for (;;) {
        if (auto line = buffer_.nextLine()) {
            return line;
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
    }
}

}  // namespace tirvel

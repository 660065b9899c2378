#include "TirvelControl/Services/Files.hpp"

#include "TirvelControl/Services/Platform.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace tirvel::files {

namespace {

// Whether a call that failed with `error` is to be made again, having waited for `events` where the
// descriptor is non-blocking.
bool again(int fd, int error, short events) {
    if (error == EINTR) {
        return true;
    }
    if (error != EAGAIN && error != EWOULDBLOCK) {
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) == 0) {
        // A blocking descriptor would block only when its time-out ran out.
        errno = error;
        return false;
    }
    pollfd entry{fd, events, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, -1);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

template <class Write>
bool writeWith(int fd, std::string_view bytes, Write write) {
    while (!bytes.empty()) {
        const ssize_t written = write(bytes);
        if (written < 0) {
            if (again(fd, errno, POLLOUT)) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// strerror_r has two incompatible signatures (XSI returns int, GNU returns the text); both are served.
[[maybe_unused]] const char* errorMessage(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* errorMessage(const char* result, const char*) {
    return result;
}

}  // namespace

bool writeAll(int fd, std::string_view bytes) {
    return writeWith(fd, bytes,
                     [fd](std::string_view rest) { return ::write(fd, rest.data(), rest.size()); });
}

bool sendAll(int fd, std::string_view bytes) {
    bool socket = true;
    return writeWith(fd, bytes, [fd, &socket](std::string_view rest) {
        if (socket) {
            const ssize_t sent = ::send(fd, rest.data(), rest.size(), platform::sendFlags());
            // A pipe or file has no send(); it gets plain writes instead.
            if (sent >= 0 || errno != ENOTSOCK) {
                return sent;
            }
            socket = false;
        }
        return ::write(fd, rest.data(), rest.size());
    });
}

Bytes::Bytes(std::string_view bytes)
    : data_(static_cast<char*>(std::malloc(bytes.empty() ? 1 : bytes.size()))) {
    if (!data_) {
        throw std::bad_alloc();
    }
    std::memcpy(data_.get(), bytes.data(), bytes.size());
    size_ = bytes.size();
}

std::optional<Bytes> readBytes(int fd, std::size_t limit) {
    Bytes content;
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    auto tooLarge = [] {
        errno = EFBIG;
        return std::nullopt;
    };
    // A hook input of a megabyte is read whole: the pages of the room it is read into are mapped at
    // once rather than one by one, and never cleared, since the read writes them. The room never
    // grows past one byte more than the limit, which is enough to know that the content is larger.
    // It grows in place where the allocator can: a large block is moved by remapping its pages, not
    // by copying them into new ones. A pipe's room doubles, and is mapped a window at a time as the
    // reads reach it, so that the half it may never fill costs nothing.
    constexpr auto addressable = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
    const std::size_t largest = limit < addressable ? limit + 1 : addressable;
    constexpr std::size_t window = std::size_t{256} << 10;
    std::size_t room = 0;
    std::size_t mapped = 0;
    auto grow = [&content, &room, largest](std::size_t size) {
        size = std::min(size, largest);
        auto* const grown = static_cast<char*>(std::realloc(content.data_.get(), size));
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        (void)content.data_.release();
        content.data_.reset(grown);
        room = size;
    };
    auto map = [&content, &room, &mapped](std::size_t size) {
        size = std::min(size, room);
        if (size > mapped) {
            platform::prefault(content.data_.get() + mapped, size - mapped);
            mapped = size;
        }
    };
    std::size_t used = 0;
    if (regular) {
        if (status.st_size > 0 && static_cast<std::uintmax_t>(status.st_size) > limit) {
            return tooLarge();
        }
        // The size of a regular file is a hint: it may change while it is read, so reading goes on to
        // its end, and the one byte more finds that end without growing the buffer.
        grow(status.st_size > 0 ? static_cast<std::size_t>(status.st_size) + 1 : 65536);
        map(room);
    } else {
        // Agents pipe their hook input, mostly a kilobyte or two: the room is never cleared, so only the
        // pages the reads fill are touched, and it doubles from there.
        grow(65536);
    }
    for (;;) {
        if (used > limit) {
            return tooLarge();
        }
        if (used == room) {
            grow(room * 2);
        }
        if (used == mapped) {
            map(mapped + window);
        }
        const ssize_t count = ::read(fd, content.data_.get() + used, mapped - used);
        if (count < 0) {
            if (again(fd, errno, POLLIN)) {
                continue;
            }
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        used += static_cast<std::size_t>(count);
    }
    content.size_ = used;
    return content;
}

std::optional<std::string> readAll(int fd, std::size_t limit) {
    std::optional<Bytes> bytes = readBytes(fd, limit);
    if (!bytes) {
        return std::nullopt;
    }
    return std::string(bytes->view());
}

std::optional<std::string> readFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat status {};
    std::optional<std::string> content;
    if (::fstat(fd, &status) == 0) {
        if (S_ISREG(status.st_mode)) {
            content = readAll(fd);
        } else {
            errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        }
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    return content;
}

std::optional<std::string> resolvedPath(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) {
        return std::nullopt;
    }
    return std::string(real.get());
}

std::string errorText(int number) {
    char buffer[256] = {};
    const char* text = errorMessage(strerror_r(number, buffer, sizeof buffer), buffer);
    return text ? std::string(text) : "Unknown error " + std::to_string(number);
}

std::string currentDirectory() {
    std::string path(256, '\0');
    for (;;) {
        if (::getcwd(path.data(), path.size()) != nullptr) {
            path.resize(std::strlen(path.c_str()));
            return path;
        }
        if (errno != ERANGE) {
            return {};
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace tirvel::files

#include "TirvelControl/Services/Platform.hpp"

#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace tirvel::platform {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string passwordDatabaseHome() {
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    // Directory services may hold entries longer than the suggested size; grow until it fits.
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_dir == nullptr) {
            return {};
        }
        return found->pw_dir;
    }
}

std::string below(std::string folder, const char* relative) {
    if (folder.empty() || folder.back() != '/') {
        folder.push_back('/');
    }
    folder.append(relative);
    return folder;
}

std::optional<std::string> resolved(const char* path) {
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(path, nullptr), &std::free);
    if (!real) {
        return std::nullopt;
    }
    return std::string(real.get());
}

}  // namespace

std::string homeFolder() {
    std::string home = environment("HOME");
    if (!home.empty()) {
        return home;
    }
    return passwordDatabaseHome();
}

std::string applicationSupportFolder() {
#if defined(__APPLE__)
    return below(homeFolder(), "Library/Application Support");
#else
    // A relative XDG_DATA_HOME is invalid by the XDG rules and must be ignored.
    std::string data = environment("XDG_DATA_HOME");
    if (!data.empty() && data.front() == '/') {
        return data;
    }
    return below(homeFolder(), ".local/share");
#endif
}

std::optional<std::string> executablePath() {
#if defined(__APPLE__)
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
        return std::nullopt;
    }
    return resolved(buffer.data());
#else
    return resolved("/proc/self/exe");
#endif
}

int sendFlags() {
#if defined(MSG_NOSIGNAL)
    return MSG_NOSIGNAL;
#else
    return 0;
#endif
}

void suppressBrokenPipe([[maybe_unused]] int fd) {
#if defined(SO_NOSIGPIPE)
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

std::optional<uid_t> peerUserID(int fd) {
#if defined(__linux__)
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
        return std::nullopt;
    }
    return credentials.uid;
#else
    uid_t user = 0;
    gid_t group = 0;
    if (getpeereid(fd, &user, &group) != 0) {
        return std::nullopt;
    }
    return user;
#endif
}

}  // namespace tirvel::platform

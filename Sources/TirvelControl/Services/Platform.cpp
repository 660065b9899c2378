#include "TirvelControl/Services/Platform.hpp"

#include "TirvelControl/Services/Files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#if defined(__APPLE__)
#include <libproc.h>
#include <mach-o/dyld.h>
#include <sys/sysctl.h>
#include <sys/un.h>
#endif
#include <string>
#if defined(__GLIBC__)
#include <sys/auxv.h>
#endif
// glibc's header declares its helpers with C's _Bool, which GCC takes in C++ and Clang does not; Clang
// builds here are the fuzz targets, which ask the compiler's CPU model instead.
#if defined(__x86_64__) && defined(__GLIBC__) && !defined(__clang__) && __has_include(<sys/platform/x86.h>)
#define TIRVEL_GLIBC_CPU_FEATURES 1
#include <sys/platform/x86.h>
#endif

namespace tirvel::platform {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

#if defined(__GLIBC__)
// A program linked without the dynamic loader (a fully static tirvelctl) has no interpreter.
bool linkedStatically() {
    return getauxval(AT_BASE) == 0;
}

// The home folder of the real user in /etc/passwd, read without the name service switch.
std::string localPasswordFileHome() {
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen("/etc/passwd", "re"),
                                                                  &std::fclose);
    if (!file) {
        return {};
    }
    std::vector<char> buffer(4096);
    const uid_t user = getuid();
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = fgetpwent_r(file.get(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            // The entry that did not fit is read again into the larger buffer.
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr) {
            return {};
        }
        if (found->pw_uid == user) {
            return found->pw_dir != nullptr ? found->pw_dir : std::string();
        }
    }
}
#endif

std::string passwordDatabaseHome() {
    // A static glibc program that consults the name service switch loads the service modules (systemd,
    // sss, ldap) with a second C library of their own, and crashes in them for a user who is not in
    // /etc/passwd. Without the loader only the local file is read: such a user then needs HOME.
#if defined(__GLIBC__)
    if (linkedStatically()) {
        return localPasswordFileHome();
    }
#endif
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
    return files::resolvedPath(buffer.data());
#else
    // The kernel's link already names the file with every symbolic link resolved: one readlink where
    // realpath would read each component of the path again.
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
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

std::optional<std::string> peerProcessName(int fd) {
#if defined(__linux__)
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials ||
        credentials.pid <= 0) {
        return std::nullopt;
    }
    const std::string path = "/proc/" + std::to_string(credentials.pid) + "/comm";
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) {
        return std::nullopt;
    }
    char name[64] = {};
    const bool read = std::fgets(name, sizeof name, file) != nullptr;
    std::fclose(file);
    if (!read) {
        return std::nullopt;
    }
    std::string result(name);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) {
        result.pop_back();
    }
    return result.empty() ? std::nullopt : std::optional(result);
#elif defined(__APPLE__)
    pid_t pid = 0;
    socklen_t length = sizeof pid;
    if (getsockopt(fd, SOL_LOCAL, LOCAL_PEERPID, &pid, &length) != 0 || pid <= 0) {
        return std::nullopt;
    }
    char name[2 * MAXCOMLEN + 1] = {};
    if (proc_name(pid, name, sizeof name) <= 0) {
        return std::nullopt;
    }
    return std::string(name);
#else
    (void)fd;
    return std::nullopt;
#endif
}

mode_t currentUmask() {
#if defined(__linux__)
    // Reading it from the kernel leaves the process's mask alone, which matters in a threaded host.
    // A plain read rather than a stream: streams would bring iostreams and locales into every
    // executable that links this file, tirvelctl among them. The mask line comes early in the file.
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char status[4096];
        const ssize_t got = ::read(fd, status, sizeof status - 1);
        ::close(fd);
        if (got > 0) {
            status[got] = '\0';
            const std::string_view text(status, static_cast<std::size_t>(got));
            constexpr std::string_view key = "\nUmask:";
            if (const std::size_t at = text.find(key); at != std::string_view::npos) {
                return static_cast<mode_t>(std::strtoul(status + at + key.size(), nullptr, 8));
            }
        }
    }
#endif
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

bool flushToDisk(int fd) {
#if defined(__APPLE__)
    // fsync leaves the data in the drive's cache on macOS; only F_FULLFSYNC reaches the medium.
    if (::fcntl(fd, F_FULLFSYNC) == 0) {
        return true;
    }
#endif
    return ::fsync(fd) == 0;
}

void prefault(void* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // A fault costs a few microseconds here; below a few dozen pages the call is not worth it.
    constexpr std::size_t worthIt = std::size_t{256} << 10;
    if (size < worthIt) {
        return;
    }
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) {
        return;
    }
    const auto page = static_cast<std::uintptr_t>(pageSize);
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // Only whole pages inside the buffer: the pages it shares with others fault as they always did.
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t last = (start + size) & ~(page - 1);
    if (last > first) {
        // Older kernels refuse the advice; the pages then fault as they are written.
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
    }
#else
    (void)data;
    (void)size;
#endif
}

bool hasAVX2() {
#if defined(__x86_64__) && defined(__APPLE__)
    int supported = 0;
    std::size_t size = sizeof supported;
    return ::sysctlbyname("hw.optional.avx2_0", &supported, &size, nullptr, 0) == 0 && supported != 0;
#elif defined(TIRVEL_GLIBC_CPU_FEATURES)
    // What glibc found when it started. __builtin_cpu_supports links libgcc's CPU model, whose
    // constructor asks the processor again in every run of the program, asked or not; under a
    // hypervisor each CPUID leaves the guest, and that took a tenth of a `tirvelctl version` run here.
    return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace tirvel::platform

/*
 * Makes file-system conditions last as long as an object: each constructor tries to set one up and
 * records whether it worked, and each destructor undoes only what succeeded. Both need Linux and
 * enough privilege, so a test asks applied() or mounted() before relying on them.
 */
#include "Support/FileSystems.hpp"

#include "TirvelControl/Services/Files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#if defined(__linux__)
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#endif

namespace tirvel::testing {

Immutable::Immutable(std::string path) : path_(std::move(path)) {
    applied_ = set(true);
}

Immutable::~Immutable() {
    if (applied_) {
        set(false);
    }
}

bool Immutable::set([[maybe_unused]] bool on) const {
#if defined(__linux__)
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    // The current flags are read first so that setting or clearing this one leaves the path's
    // others as they were.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
#else
    return false;
#endif
}

SmallFileSystem::SmallFileSystem(std::string folder, [[maybe_unused]] const char* size)
    : folder_(std::move(folder)) {
#if defined(__linux__)
    // Run once per process; without the private remount, the test's mount could propagate to the
    // namespace it came from.
    static const bool privateNamespace =
        ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    const std::string options = std::string("size=") + size + ",mode=0700";
    mounted_ = privateNamespace && ::mount("tirvel-test", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    error_ = mounted_ ? 0 : errno;
#else
    error_ = ENOSYS;
#endif
}

SmallFileSystem::~SmallFileSystem() {
#if defined(__linux__)
    if (mounted_) {
        ::umount2(folder_.c_str(), MNT_DETACH);
    }
#endif
}

std::string SmallFileSystem::error() const {
    return files::errorText(error_);
}

}  // namespace tirvel::testing

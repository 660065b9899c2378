#pragma once

// File-system faults for tests: an immutable file or folder, and a small file system mounted over
// a folder. Both are Linux's (inode flags, mount namespaces); elsewhere they are never in effect, and
// the tests that need them skip.

#include <string>

namespace tirvel::testing {

// The inode flag that stops even the superuser from changing a file or a folder's entries; cleared
// again on the way out so that the folder can be removed.
class Immutable {
public:
    explicit Immutable(std::string path);
    ~Immutable();
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool applied() const { return applied_; }

private:
    bool set(bool on) const;

    std::string path_;
    bool applied_ = false;
};

// A small file system mounted over a folder, in a mount namespace of this process's own, so that
// nothing outlives the test even if it crashes.
class SmallFileSystem {
public:
    SmallFileSystem(std::string folder, const char* size);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }
    std::string error() const;

private:
    std::string folder_;
    bool mounted_ = false;
    int error_ = 0;
};

}  // namespace tirvel::testing

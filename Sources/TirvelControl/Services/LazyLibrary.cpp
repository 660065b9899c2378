#include "TirvelControl/Services/LazyLibrary.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#include <sys/auxv.h>
#endif

namespace tirvel::platform {

namespace {

// A static glibc program that opens a shared library loads a second C library with it, and the two
// share the loader's private state: that holds only when both come from the same glibc release.
// In a dynamically linked program the library's C library is this one, and the check always holds.
bool sameCLibrary([[maybe_unused]] void* library) {
#if defined(__GLIBC__)
    using Version = const char*();
    auto* theirs = reinterpret_cast<Version*>(::dlsym(library, "gnu_get_libc_version"));
    return theirs != nullptr && std::strcmp(theirs(), ::gnu_get_libc_version()) == 0;
#else
    return true;
#endif
}

void* open(const char* soname) {
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr && !sameCLibrary(library)) {
        // Closing it would run code of a mismatched C library once more; it stays loaded and unused.
        return nullptr;
    }
    return library;
}

}  // namespace

Release* libraryFree(const char* soname) {
    if (libraryFunction(soname, "free") == nullptr) {
        return nullptr;
    }
#if defined(__GLIBC__)
    // Without the dynamic loader (no interpreter) the library's malloc is its own C library's.
    if (::getauxval(AT_BASE) == 0) {
        return libraryFunction<Release>(soname, "free");
    }
#endif
    // Otherwise the library's malloc binds to the program's, which may be interposed (a sanitizer, a
    // preloaded allocator); a lookup in the library's own scope would find the C library's instead.
    return &std::free;
}

void* libraryFunction(const char* soname, const char* name) {
    // A library that failed to open is not tried again.
    static std::map<std::string, void*, std::less<>> opened;
    auto found = opened.find(soname);
    if (found == opened.end()) {
        found = opened.emplace(soname, open(soname)).first;
    }
    return found->second != nullptr ? ::dlsym(found->second, name) : nullptr;
}

}  // namespace tirvel::platform

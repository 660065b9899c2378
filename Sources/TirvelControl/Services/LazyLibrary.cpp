#include "TirvelControl/Services/LazyLibrary.hpp"

#include <dlfcn.h>

#include <map>
#include <string>

namespace tirvel::platform {

void* libraryFunction(const char* soname, const char* name) {
    // A library that failed to open is not tried again.
    static std::map<std::string, void*, std::less<>> opened;
    auto found = opened.find(soname);
    if (found == opened.end()) {
        found = opened.emplace(soname, ::dlopen(soname, RTLD_NOW | RTLD_LOCAL)).first;
    }
    return found->second != nullptr ? ::dlsym(found->second, name) : nullptr;
}

}  // namespace tirvel::platform

#pragma once

// Shared libraries that few runs call are opened on their first use rather than by the loader at
// start-up: loading and relocating a library costs every run of the tool, calling it only the runs
// that need it.

namespace tirvel::platform {

// The function `name` of the shared library `soname`, which is opened the first time; null when the
// library or the function cannot be found. Opened libraries stay open until the process ends.
void* libraryFunction(const char* soname, const char* name);

// The free() that releases what the library's malloc() returned: this program's own, unless the
// program is linked statically, where the library comes with a C library and a heap of its own.
// Null when the library cannot be opened.
using Release = void(void*);
Release* libraryFree(const char* soname);

template <class Function>
Function* libraryFunction(const char* soname, const char* name) {
    return reinterpret_cast<Function*>(libraryFunction(soname, name));
}

}  // namespace tirvel::platform

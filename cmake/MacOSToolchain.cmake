# Cross-builds for macOS from Linux with Zig, whose clang comes with libc++, the macOS headers and
# stubs of libSystem for arm64 and x86_64, and links libc++ into the executable. scripts/build-macos
# writes the compiler wrappers (they fix the target and the oldest macOS release) and passes:
#
#   TIRVEL_MACOS_ARCH     arm64 or x86_64
#   TIRVEL_MACOS_TOOLS    the folder of the wrappers <triple>-cc and <triple>-c++
#   TIRVEL_MACOS_PREFIX   the static dependencies built for that architecture (scripts/build-deps)
#
# Zig has no framework headers, so nothing built this way may need CoreFoundation or any framework.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 20.1)
if(TIRVEL_MACOS_ARCH STREQUAL "arm64")
  set(CMAKE_SYSTEM_PROCESSOR arm64)
  set(_tirvel_triple aarch64-macos)
elseif(TIRVEL_MACOS_ARCH STREQUAL "x86_64")
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
  set(_tirvel_triple x86_64-macos)
else()
  message(FATAL_ERROR "TIRVEL_MACOS_ARCH must be arm64 or x86_64, not \"${TIRVEL_MACOS_ARCH}\"")
endif()
if(NOT IS_DIRECTORY "${TIRVEL_MACOS_TOOLS}" OR NOT IS_DIRECTORY "${TIRVEL_MACOS_PREFIX}")
  message(FATAL_ERROR "TIRVEL_MACOS_TOOLS and TIRVEL_MACOS_PREFIX must name folders: run scripts/build-macos")
endif()
# The checks that CMake compiles in projects of their own see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TIRVEL_MACOS_ARCH TIRVEL_MACOS_TOOLS TIRVEL_MACOS_PREFIX)

set(CMAKE_C_COMPILER ${TIRVEL_MACOS_TOOLS}/${_tirvel_triple}-cc)
set(CMAKE_CXX_COMPILER ${TIRVEL_MACOS_TOOLS}/${_tirvel_triple}-c++)
find_program(CMAKE_AR NAMES llvm-ar-14 llvm-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib-14 llvm-ranlib REQUIRED)
# The deployment target is in the wrappers' triple; an SDK or -arch of CMake's own would contradict it.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)

# Libraries, headers and packages only from the prefix: the build machine's own are for Linux.
set(CMAKE_FIND_ROOT_PATH ${TIRVEL_MACOS_PREFIX})
set(CMAKE_PREFIX_PATH ${TIRVEL_MACOS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${TIRVEL_MACOS_PREFIX}/lib/pkgconfig:${TIRVEL_MACOS_PREFIX}/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

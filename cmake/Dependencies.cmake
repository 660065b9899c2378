# Every dependency comes from the system's package manager (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET md4c)
pkg_check_modules(URIPARSER REQUIRED IMPORTED_TARGET liburiparser)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
find_package(nlohmann_json 3.10 REQUIRED)
# toml++ reads Codex's config.toml, header-only and in that one source, so neither the compiled
# library that Debian's package also ships nor its pkg-config flags are used: only where the header
# is. Releases before 3.4 name it toml.h.
pkg_check_modules(TOMLPLUSPLUS QUIET tomlplusplus)
find_path(TOMLPLUSPLUS_INCLUDE_DIR NAMES toml++/toml.hpp toml++/toml.h HINTS ${TOMLPLUSPLUS_INCLUDEDIR} REQUIRED)
# Header-only: numbers from text without a locale, where libc++ has no floating-point from_chars.
find_package(FastFloat REQUIRED)
if(TIRVEL_TESTS)
  find_package(GTest REQUIRED)
endif()

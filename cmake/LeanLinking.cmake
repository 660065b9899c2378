# Agents run tirvelctl on every tool call, so the loader's work is on the product's hot path. Measured
# with callgrind, a dynamically linked `tirvelctl version` spends nine tenths of its instructions in
# the loader, most of them binding libstdc++'s own symbols; linking the C++ runtime and the small C
# libraries into the executable takes the run from 2.9 to 0.4 million instructions.
#
# The shared build stays the default outside the optimised builds, so that Debug and the sanitizers
# link as usual.
if(NOT APPLE AND NOT TIRVEL_SANITIZE AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
  set(tirvel_static_default ON)
else()
  set(tirvel_static_default OFF)
endif()
option(TIRVEL_STATIC_RUNTIME
  "Link libstdc++, libgcc and the C libraries that have archives into the executables" ${tirvel_static_default})

# Only libraries that an executable actually calls are loaded when it starts.
if(NOT APPLE)
  add_link_options(LINKER:--as-needed)
endif()

# Some distributions ship a library without its archive (Debian's md4c, for one); archives built from
# their sources can be installed into a prefix of their own, which is searched before the system.
set(TIRVEL_STATIC_DEPS "" CACHE PATH "A prefix whose lib/ holds static archives, searched first")

# Points a pkg-config target at the library's archives, when every one of them is installed; clears
# tirvel_all_archives otherwise.
function(tirvel_prefer_archives prefix)
  set(archives)
  set(from_static_deps OFF)
  foreach(name IN LISTS ${prefix}_STATIC_LIBRARIES)
    unset(tirvel_archive_${name})
    if(TIRVEL_STATIC_DEPS)
      find_library(tirvel_archive_${name} NAMES lib${name}.a PATHS ${TIRVEL_STATIC_DEPS}/lib
        NO_DEFAULT_PATH NO_CACHE)
    endif()
    if(tirvel_archive_${name})
      set(from_static_deps ON)
    else()
      find_library(tirvel_archive_${name} NAMES lib${name}.a
        HINTS ${${prefix}_STATIC_LIBRARY_DIRS} ${${prefix}_LIBRARY_DIRS} NO_CACHE)
    endif()
    if(NOT tirvel_archive_${name})
      message(STATUS "No archive of ${name}: it stays a shared library")
      set(tirvel_all_archives OFF PARENT_SCOPE)
      return()
    endif()
    list(APPEND archives ${tirvel_archive_${name}})
  endforeach()
  list(JOIN archives "," grouped)
  # A group, because one archive of a package may call into another listed before it.
  set_property(TARGET PkgConfig::${prefix} PROPERTY INTERFACE_LINK_LIBRARIES "$<LINK_GROUP:RESCAN,${grouped}>")
  # An archive is compiled against the headers installed beside it, which may differ from the system's.
  if(from_static_deps AND IS_DIRECTORY ${TIRVEL_STATIC_DEPS}/include)
    get_target_property(includes PkgConfig::${prefix} INTERFACE_INCLUDE_DIRECTORIES)
    if(NOT includes)
      set(includes)
    endif()
    set_property(TARGET PkgConfig::${prefix} PROPERTY INTERFACE_INCLUDE_DIRECTORIES
      ${TIRVEL_STATIC_DEPS}/include ${includes})
  endif()
endfunction()

set(tirvel_all_archives ON)
if(TIRVEL_STATIC_RUNTIME)
  foreach(prefix PCRE2 UTF8PROC MD4C UUID)
    if(TARGET PkgConfig::${prefix})
      tirvel_prefer_archives(${prefix})
    endif()
  endforeach()
endif()

# Even with the C++ runtime inside, a dynamically linked tirvelctl spends about 180 thousand
# instructions of every run in the loader (relocating the executable, mapping and binding the C
# library), more than the work of a hook. Linked fully statically and not position-independent it
# needs no loader and no relocation at all. That is a glibc-on-Linux build: macOS has no static C
# library, so there the C++ runtime stays the only thing linked in.
#
# What a static glibc program must not do is load the name service switch's modules (the password
# database fallback for a missing HOME reads /etc/passwd itself there) or open a shared library built
# against another glibc release (LazyLibrary checks; the Debian package names the release).
#
# On for the optimised builds, so that the tests run the executable that ships; the Debug and
# sanitizer builds link as usual.
set(tirvel_fully_static_default OFF)
if(TIRVEL_STATIC_RUNTIME AND tirvel_all_archives AND NOT APPLE AND NOT TIRVEL_FUZZ
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static -no-pie)
  check_cxx_source_compiles("#include <string>\nint main(int c, char** v) { return std::string(v[0]).size() > 1 ? c : 0; }"
    TIRVEL_CAN_LINK_FULLY_STATIC)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(TIRVEL_CAN_LINK_FULLY_STATIC)
    set(tirvel_fully_static_default ON)
  endif()
endif()
option(TIRVEL_FULLY_STATIC "Link tirvelctl fully statically and not position-independent (glibc)"
  ${tirvel_fully_static_default})
if(TIRVEL_FULLY_STATIC)
  # The release of the C library a static tirvelctl must find when it opens a shared library.
  execute_process(COMMAND getconf GNU_LIBC_VERSION OUTPUT_VARIABLE tirvel_glibc ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(tirvel_glibc MATCHES "^glibc ([0-9]+)\\.([0-9]+)")
    math(EXPR tirvel_glibc_next "${CMAKE_MATCH_2} + 1")
    set(TIRVEL_STATIC_GLIBC "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
    set(TIRVEL_STATIC_GLIBC_NEXT "${CMAKE_MATCH_1}.${tirvel_glibc_next}")
  endif()
endif()

# A hook run executes a few hundred functions spread over 2.5 MB of code, and the kernel maps the code
# of an executable 64 KiB at a time as it first runs there: a PostToolUse run took 20 such faults of its
# 46. lld places the functions named in cmake/tirvelctl-hot-functions.txt (those the benchmark runs
# execute, listed by scripts/hot-functions) first and together, which needs every function in a section
# of its own; a name the code no longer has is skipped, so a stale list only orders less. Measured on
# the stripped static tool, the list still takes a PostToolUse run from 44 to 33 faults and 0.93 of its
# time. Section garbage collection (--gc-sections: 7 % less text) and identical-code folding
# (--icf=all) were measured beside it and are not used: the first left the time of a run where it
# was (0.99 to 1.02 of it), the second added 2 to 3 % to that; a run touches the same pages either way.
if(TIRVEL_FULLY_STATIC)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=lld -static -no-pie)
  check_cxx_source_compiles("int main() { return 0; }" TIRVEL_CAN_LINK_WITH_LLD)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
endif()
set(tirvel_hot_text_default OFF)
if(TIRVEL_FULLY_STATIC AND TIRVEL_CAN_LINK_WITH_LLD)
  set(tirvel_hot_text_default ON)
endif()
option(TIRVEL_HOT_TEXT_FIRST "Link tirvelctl with lld, the functions a hook run executes placed first"
  ${tirvel_hot_text_default})
set(tirvel_hot_functions ${PROJECT_SOURCE_DIR}/cmake/tirvelctl-hot-functions.txt)
if(TIRVEL_HOT_TEXT_FIRST)
  add_compile_options(-ffunction-sections)
endif()

# For the shipped executables: the C++ runtime inside, the C library shared.
function(tirvel_lean_executable target)
  if(TIRVEL_STATIC_RUNTIME)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# For tirvelctl, which runs on every hook: everything inside when the build allows it.
function(tirvel_static_executable target)
  if(TIRVEL_FULLY_STATIC)
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${target} PRIVATE -fno-pie)
    target_link_options(${target} PRIVATE -static -no-pie)
    # Such a build is never instrumented (no sanitizer, no coverage), so nothing needs the exit
    # handlers of the C library: see main.cpp.
    target_compile_definitions(${target} PRIVATE TIRVEL_EXIT_WITHOUT_HANDLERS)
    if(TIRVEL_HOT_TEXT_FIRST)
      target_link_options(${target} PRIVATE -fuse-ld=lld LINKER:--symbol-ordering-file=${tirvel_hot_functions}
        LINKER:--no-warn-symbol-ordering)
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${tirvel_hot_functions})
    endif()
  else()
    tirvel_lean_executable(${target})
  endif()
endfunction()

# libplist (read only by a tool inside an application bundle) and uriparser (only for page fetches)
# cost every run about 110 thousand instructions of loading and relocation when the loader opens them
# at start-up, a third of what a plain C program needs to start. Where the platform has ELF sonames
# they are opened on first use instead; tirvel_plist and tirvel_uriparser are what the library links.
if(NOT APPLE AND CMAKE_OBJDUMP)
  set(tirvel_lazy_default ON)
else()
  set(tirvel_lazy_default OFF)
endif()
option(TIRVEL_LAZY_LIBRARIES "Open libplist and uriparser on first use rather than at start-up" ${tirvel_lazy_default})

function(tirvel_lazy_library prefix target definition)
  add_library(${target} INTERFACE)
  set(soname "")
  if(TIRVEL_LAZY_LIBRARIES)
    list(GET ${prefix}_LINK_LIBRARIES 0 shared)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${shared} OUTPUT_VARIABLE dynamic ERROR_QUIET)
    if(dynamic MATCHES "SONAME +([^ \n]+)")
      set(soname ${CMAKE_MATCH_1})
    endif()
  endif()
  if(soname)
    target_include_directories(${target} INTERFACE $<TARGET_PROPERTY:PkgConfig::${prefix},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} INTERFACE ${definition}="${soname}")
    target_link_libraries(${target} INTERFACE ${CMAKE_DL_LIBS})
  else()
    target_link_libraries(${target} INTERFACE PkgConfig::${prefix})
  endif()
endfunction()
tirvel_lazy_library(PLIST tirvel_plist TIRVEL_PLIST_LIBRARY)
tirvel_lazy_library(URIPARSER tirvel_uriparser TIRVEL_URIPARSER_LIBRARY)

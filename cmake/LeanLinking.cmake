# Agents run tirvelctl on every tool call, so the loader's work is on the product's hot path. Measured
# with callgrind, a dynamically linked `tirvelctl version` spends nine tenths of its instructions in
# the loader, most of them binding libstdc++'s own symbols; linking the C++ runtime and the small C
# libraries into the executable takes the run from 2.9 to 0.4 million instructions.
#
# The shared build stays the default outside Release, so that tests and sanitizers link as usual.
if(NOT APPLE AND NOT TIRVEL_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "Release")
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

# Points a pkg-config target at the library's archives, when every one of them is installed.
function(tirvel_prefer_archives prefix)
  set(archives)
  foreach(name IN LISTS ${prefix}_STATIC_LIBRARIES)
    find_library(tirvel_archive_${name} NAMES lib${name}.a
      HINTS ${${prefix}_STATIC_LIBRARY_DIRS} ${${prefix}_LIBRARY_DIRS} NO_CACHE)
    if(NOT tirvel_archive_${name})
      message(STATUS "No archive of ${name}: it stays a shared library")
      return()
    endif()
    list(APPEND archives ${tirvel_archive_${name}})
  endforeach()
  list(JOIN archives "," grouped)
  # A group, because one archive of a package may call into another listed before it.
  set_property(TARGET PkgConfig::${prefix} PROPERTY INTERFACE_LINK_LIBRARIES "$<LINK_GROUP:RESCAN,${grouped}>")
endfunction()

if(TIRVEL_STATIC_RUNTIME)
  foreach(prefix PCRE2 UTF8PROC CMARK_GFM UUID)
    if(TARGET PkgConfig::${prefix})
      tirvel_prefer_archives(${prefix})
    endif()
  endforeach()
endif()

# For the shipped executables: the C++ runtime inside, the C library shared.
function(tirvel_lean_executable target)
  if(TIRVEL_STATIC_RUNTIME)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

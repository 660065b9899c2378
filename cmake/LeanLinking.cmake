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

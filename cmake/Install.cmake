# What `cmake --install` lays out under the prefix, and the Debian packages that cpack makes of it:
#
#   bin/                                      tirvelctl, tirvel-hooks, tirvel-sim
#   bin/.debug/                               their debug information, when --strip takes it out
#   share/man/man1/                           their manual pages
#   share/bash-completion/completions/, share/zsh/site-functions/, share/fish/vendor_completions.d/
#   lib/libTirvelControl.a, include/TirvelControl/
#   lib/cmake/TirvelControl/                  find_package(TirvelControl): TirvelControl::TirvelControl
#   lib/pkgconfig/TirvelControl.pc
#
# Everything the tool needs at run time is the Runtime component; the library, its headers and its
# package files are the Development component.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS tirvelctl tirvel-hooks tirvel-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
if(BUILD_SHARED_LIBS)
  # A shared library beside the prefix's own bin/ must be found wherever the prefix lands.
  file(RELATIVE_PATH _tirvel_bin_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(tirvelctl tirvel-hooks tirvel-sim PROPERTIES
    INSTALL_RPATH "$<IF:$<PLATFORM_ID:Darwin>,@loader_path,$ORIGIN>/${_tirvel_bin_to_lib}")
endif()

# --- Debug information, kept apart ---
#
# `cmake --install --strip` installs the programs without their debug information, which a run maps
# no page of but which doubles their size. Where the build has it (RelWithDebInfo, Debug), it goes
# to bin/.debug/<program>.debug and the stripped program names that file (a GNU debuglink, checked by
# its CRC), where gdb looks for it. The Debian packages keep it in a -dbgsym package instead (below).
if(CMAKE_OBJCOPY AND NOT APPLE AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$")
  foreach(program IN ITEMS tirvelctl tirvel-hooks tirvel-sim)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\")
        get_filename_component(folder \"\${installed}\" DIRECTORY)
        set(debug \"\${folder}/.debug/$<TARGET_FILE_NAME:${program}>.debug\")
        file(MAKE_DIRECTORY \"\${folder}/.debug\")
        message(STATUS \"Installing: \${debug}\")
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"$<TARGET_FILE:${program}>\" \"\${debug}\"
          COMMAND_ERROR_IS_FATAL ANY)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --add-gnu-debuglink=\${debug} \"\${installed}\"
          COMMAND_ERROR_IS_FATAL ANY)
      endif()" COMPONENT Debug)
  endforeach()
endif()

# --- Manual pages and shell completions ---

set(_tirvel_manuals tirvelctl.1 tirvel-hooks.1 tirvel-sim.1)
find_program(TIRVEL_GZIP gzip)
mark_as_advanced(TIRVEL_GZIP)
set(_tirvel_manual_files)
foreach(page IN LISTS _tirvel_manuals)
  set(source ${PROJECT_SOURCE_DIR}/Documentation/man/${page})
  if(TIRVEL_GZIP)
    # Packaged manual pages are compressed; -n keeps the name and time out, so packages reproduce.
    set(copy ${PROJECT_BINARY_DIR}/Documentation/man/${page})
    add_custom_command(OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
      COMMAND ${TIRVEL_GZIP} -9nf ${copy}
      DEPENDS ${source}
      COMMENT "Compressing the manual page ${page}"
      VERBATIM)
    list(APPEND _tirvel_manual_files ${copy}.gz)
  else()
    list(APPEND _tirvel_manual_files ${source})
  endif()
endforeach()
add_custom_target(tirvel_manuals ALL DEPENDS ${_tirvel_manual_files})
install(FILES ${_tirvel_manual_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)

# bash-completion loads a completion by the command's own name; zsh and fish by their own names.
foreach(program IN ITEMS tirvelctl tirvel-hooks tirvel-sim)
  install(FILES completions/${program}.bash RENAME ${program}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT Runtime)
  install(FILES completions/_${program} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions COMPONENT Runtime)
  install(FILES completions/${program}.fish
    DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT Runtime)
endforeach()

# --- Inside the application's bundle ---
#
# `cmake --install <build> --component Bundle --prefix <Application>.app` lays tirvelctl out as the
# application ships it; a plain install leaves it out:
#
#   Contents/MacOS/tirvelctl
#   Contents/Resources/man/man1/tirvelctl.1.gz
#   Contents/Resources/completions/bash/tirvelctl, zsh/_tirvelctl, fish/tirvelctl.fish
#
# The executable reads the bundle's Info.plist from two levels above itself, for `version` and for the
# socket of the application's flavour. An application that ships both architectures names the
# universal binary (scripts/build-macos's build/macos/tirvelctl) in TIRVEL_BUNDLE_TIRVELCTL.
set(TIRVEL_BUNDLE_TIRVELCTL "" CACHE FILEPATH
  "The tirvelctl that the Bundle component installs, such as a universal binary; empty for this build's own")
if(TIRVEL_BUNDLE_TIRVELCTL)
  install(PROGRAMS ${TIRVEL_BUNDLE_TIRVELCTL} DESTINATION Contents/MacOS RENAME tirvelctl
    COMPONENT Bundle EXCLUDE_FROM_ALL)
else()
  install(TARGETS tirvelctl RUNTIME DESTINATION Contents/MacOS COMPONENT Bundle EXCLUDE_FROM_ALL)
endif()
list(GET _tirvel_manual_files 0 _tirvel_tirvelctl_manual)
install(FILES ${_tirvel_tirvelctl_manual} DESTINATION Contents/Resources/man/man1 COMPONENT Bundle EXCLUDE_FROM_ALL)
install(FILES completions/tirvelctl.bash RENAME tirvelctl DESTINATION Contents/Resources/completions/bash
  COMPONENT Bundle EXCLUDE_FROM_ALL)
install(FILES completions/_tirvelctl DESTINATION Contents/Resources/completions/zsh COMPONENT Bundle EXCLUDE_FROM_ALL)
install(FILES completions/tirvelctl.fish DESTINATION Contents/Resources/completions/fish
  COMPONENT Bundle EXCLUDE_FROM_ALL)

# --- The library as a package ---

# The public headers keep their subsystem folders under include/TirvelControl/, so that a consumer
# writes #include <TirvelControl/Protocol/ControlProtocol.hpp>; the library's internal headers stay out.
set(TIRVEL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
get_target_property(_tirvel_sources TirvelControl SOURCES)
foreach(source IN LISTS _tirvel_sources)
  if(source MATCHES "\\.hpp$" AND NOT source IN_LIST TIRVEL_INTERNAL_HEADERS)
    get_filename_component(folder ${source} DIRECTORY)
    install(FILES Sources/TirvelControl/${source}
      DESTINATION ${TIRVEL_INSTALL_INCLUDEDIR}/TirvelControl/${folder} COMPONENT Development)
  endif()
endforeach()

# Interface targets that only carry compile options (the warning flags) give a consumer of the
# archive nothing to link; they stay out of the exported link interface.
function(_tirvel_compile_only target result)
  set(${result} FALSE PARENT_SCOPE)
  if(TARGET ${target})
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
    get_target_property(options ${target} INTERFACE_LINK_OPTIONS)
    if(type STREQUAL "INTERFACE_LIBRARY" AND NOT imported AND NOT links AND NOT options)
      set(${result} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()
get_target_property(_tirvel_interface TirvelControl INTERFACE_LINK_LIBRARIES)
if(_tirvel_interface)
  set(_tirvel_rewritten)
  foreach(link IN LISTS _tirvel_interface)
    if(link MATCHES "^\\$<LINK_ONLY:([A-Za-z0-9_.+-]+)>$")
      _tirvel_compile_only(${CMAKE_MATCH_1} compile_only)
      if(compile_only)
        set(link "$<LINK_ONLY:$<BUILD_INTERFACE:${CMAKE_MATCH_1}>>")
      endif()
    endif()
    list(APPEND _tirvel_rewritten "${link}")
  endforeach()
  set_property(TARGET TirvelControl PROPERTY INTERFACE_LINK_LIBRARIES "${_tirvel_rewritten}")
endif()

# A static library hands all of its own dependencies on to whoever links it. Follow what the library
# links through the project's interface targets (which join the export), collecting the pkg-config
# modules, the CMake packages of other imported targets and plain system libraries: the package
# files find those again on the consumer's side. A pkg-config module whose headers an interface
# target uses without linking it is opened at run time instead.
set(_tirvel_exported TirvelControl)
set(_tirvel_pkg_prefixes)
set(_tirvel_packages)
set(_tirvel_system_libraries)
set(_tirvel_header_prefixes)
get_target_property(_tirvel_pending TirvelControl LINK_LIBRARIES)
while(_tirvel_pending)
  list(POP_FRONT _tirvel_pending link)
  string(REGEX REPLACE "^\\$<LINK_ONLY:(.+)>$" "\\1" link "${link}")
  if(link MATCHES "^PkgConfig::(.+)$")
    list(APPEND _tirvel_pkg_prefixes ${CMAKE_MATCH_1})
  elseif(link MATCHES "^[A-Za-z0-9_+-]+$" AND NOT TARGET ${link})
    list(APPEND _tirvel_system_libraries ${link})
  elseif(TARGET ${link})
    get_target_property(imported ${link} IMPORTED)
    if(imported)
      if(link MATCHES "^([^:]+)::")
        list(APPEND _tirvel_packages ${CMAKE_MATCH_1})
      endif()
    elseif(NOT link IN_LIST _tirvel_exported)
      _tirvel_compile_only(${link} compile_only)
      if(compile_only)
        continue()
      endif()
      list(APPEND _tirvel_exported ${link})
      get_target_property(includes ${link} INTERFACE_INCLUDE_DIRECTORIES)
      string(REGEX MATCHALL "PkgConfig::[A-Za-z0-9_]+" includes "${includes}")
      list(APPEND _tirvel_header_prefixes ${includes})
      get_target_property(links ${link} INTERFACE_LINK_LIBRARIES)
      if(links)
        list(APPEND _tirvel_pending ${links})
      endif()
    endif()
  endif()
endwhile()
list(REMOVE_DUPLICATES _tirvel_pkg_prefixes)
list(REMOVE_DUPLICATES _tirvel_packages)
list(REMOVE_DUPLICATES _tirvel_system_libraries)
list(TRANSFORM _tirvel_header_prefixes REPLACE "^PkgConfig::" "")
set(_tirvel_opened_prefixes ${_tirvel_header_prefixes})
if(_tirvel_pkg_prefixes)
  list(REMOVE_ITEM _tirvel_opened_prefixes ${_tirvel_pkg_prefixes})
endif()
list(REMOVE_DUPLICATES _tirvel_opened_prefixes)

set(TIRVEL_CONFIG_PACKAGES "${_tirvel_packages}")
set(TIRVEL_CONFIG_PKG_MODULES)
set(_tirvel_modules)
foreach(prefix IN LISTS _tirvel_pkg_prefixes)
  if(NOT ${prefix}_MODULE_NAME)
    message(FATAL_ERROR "TirvelControl links PkgConfig::${prefix}, but no pkg-config module name is known for it")
  endif()
  list(APPEND TIRVEL_CONFIG_PKG_MODULES "${prefix}=${${prefix}_MODULE_NAME}")
  list(APPEND _tirvel_modules ${${prefix}_MODULE_NAME})
endforeach()

# Consumers compile the headers as C++20, whatever their own default is.
set_property(TARGET TirvelControl APPEND PROPERTY INTERFACE_COMPILE_FEATURES cxx_std_20)
set(TIRVEL_PC_LIBS)
set(_tirvel_pc_system)
foreach(library IN LISTS _tirvel_system_libraries)
  string(APPEND _tirvel_pc_system " -l${library}")
endforeach()
if(TIRVEL_SANITIZE)
  # Objects built with the sanitizers need their run-time libraries in whatever links them.
  string(APPEND TIRVEL_PC_LIBS " -fsanitize=address,undefined")
  target_link_options(TirvelControl INTERFACE $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
endif()

set(TIRVEL_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TirvelControl)
install(TARGETS ${_tirvel_exported} EXPORT TirvelControlTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development)
install(EXPORT TirvelControlTargets NAMESPACE TirvelControl:: DESTINATION ${TIRVEL_CMAKE_PACKAGE_DIR}
  COMPONENT Development)
configure_package_config_file(cmake/TirvelControlConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TirvelControlConfig.cmake INSTALL_DESTINATION ${TIRVEL_CMAKE_PACKAGE_DIR})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TirvelControlConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TirvelControlConfig.cmake ${PROJECT_BINARY_DIR}/TirvelControlConfigVersion.cmake
  DESTINATION ${TIRVEL_CMAKE_PACKAGE_DIR} COMPONENT Development)

# The .pc file finds its prefix from its own place, so that the installed tree can move (and
# `cmake --install --prefix` can choose another prefix than the configured one).
set(_tirvel_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(TIRVEL_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(TIRVEL_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
else()
  file(RELATIVE_PATH _tirvel_pc_up "/${_tirvel_pc_dir}" "/")
  string(REGEX REPLACE "/$" "" _tirvel_pc_up "${_tirvel_pc_up}")
  set(TIRVEL_PC_PREFIX "\${pcfiledir}/${_tirvel_pc_up}")
  set(TIRVEL_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE ${TIRVEL_INSTALL_INCLUDEDIR})
  set(TIRVEL_PC_INCLUDEDIR ${TIRVEL_INSTALL_INCLUDEDIR})
else()
  set(TIRVEL_PC_INCLUDEDIR "\${prefix}/${TIRVEL_INSTALL_INCLUDEDIR}")
endif()
get_target_property(_tirvel_type TirvelControl TYPE)
if(_tirvel_type STREQUAL "STATIC_LIBRARY")
  # Every program that links the archive links its dependencies too, with or without --static.
  list(JOIN _tirvel_packages " " _tirvel_public)
  list(JOIN _tirvel_modules " " _tirvel_private)
  string(STRIP "${_tirvel_public} ${_tirvel_private}" TIRVEL_PC_REQUIRES)
  set(TIRVEL_PC_REQUIRES_PRIVATE "")
  string(APPEND TIRVEL_PC_LIBS "${_tirvel_pc_system}")
  set(TIRVEL_PC_LIBS_PRIVATE "")
else()
  list(JOIN _tirvel_packages " " TIRVEL_PC_REQUIRES)
  list(JOIN _tirvel_modules " " TIRVEL_PC_REQUIRES_PRIVATE)
  set(TIRVEL_PC_LIBS_PRIVATE "${_tirvel_pc_system}")
endif()
configure_file(cmake/TirvelControl.pc.in ${PROJECT_BINARY_DIR}/TirvelControl.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/TirvelControl.pc DESTINATION ${_tirvel_pc_dir} COMPONENT Development)

# --- Debian packages: `cpack` in the build folder ---

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tirvelctl)
set(CPACK_PACKAGE_VENDOR Tirvel)
set(CPACK_PACKAGE_CONTACT "Tirvel maintainers" CACHE STRING "Maintainer of the Debian packages")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME tirvelctl)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# The programs are stripped. A build with debug information puts it in tirvelctl-dbgsym, under
# /usr/lib/debug/.build-id/ where gdb finds it; CPack strips them itself then, and must not strip
# them before it has taken the debug information out.
if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$")
  set(CPACK_DEBIAN_RUNTIME_DEBUGINFO_PACKAGE ON)
  set(CPACK_STRIP_FILES OFF)
endif()
# dpkg-shlibdeps sees only what the executables link; the libraries opened on first use need their
# packages named.
find_program(TIRVEL_DPKG_QUERY dpkg-query)
mark_as_advanced(TIRVEL_DPKG_QUERY)
set(_tirvel_opened_packages)
foreach(prefix IN LISTS _tirvel_opened_prefixes)
  if(NOT ${prefix}_LINK_LIBRARIES)
    continue()
  endif()
  list(GET ${prefix}_LINK_LIBRARIES 0 library)
  get_filename_component(library "${library}" REALPATH)
  set(owner)
  if(TIRVEL_DPKG_QUERY)
    execute_process(COMMAND ${TIRVEL_DPKG_QUERY} -S ${library} OUTPUT_VARIABLE owner ERROR_QUIET)
  endif()
  if(owner MATCHES "^([a-z0-9][a-z0-9.+-]*)[:,]")
    list(APPEND _tirvel_opened_packages ${CMAKE_MATCH_1})
  else()
    message(STATUS "No Debian package is known to hold ${library}; the tirvelctl package does not name it")
  endif()
endforeach()
# A static tirvelctl opens those libraries with the C library they were built against, which must be
# the release it was linked with.
if(TIRVEL_FULLY_STATIC AND TIRVEL_STATIC_GLIBC)
  list(APPEND _tirvel_opened_packages "libc6 (>= ${TIRVEL_STATIC_GLIBC})" "libc6 (<< ${TIRVEL_STATIC_GLIBC_NEXT})")
endif()
list(JOIN _tirvel_opened_packages ", " CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS)
# The first line of a description is the package's summary; CPack indents the rest.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "command-line companion of the Tirvel workspace application
tirvelctl lists, switches, launches and stops Tirvel's workspaces and streams their changes as
JSON lines. Coding agents (Claude, Codex, Cursor) run it from their hooks to mark the workspace
they work in and to ask the user for permissions in the application; tirvel-hooks installs those
hooks, and tirvel-sim stands in for the application.")

# The headers include nlohmann/json, and the archive needs the libraries it was built against: the
# Debian packages of the CMake packages and pkg-config modules found above.
set(_tirvel_debian_nlohmann_json nlohmann-json3-dev)
set(_tirvel_debian_libpcre2-8 libpcre2-dev)
set(_tirvel_debian_libutf8proc libutf8proc-dev)
set(_tirvel_debian_md4c libmd4c-dev)
set(_tirvel_debian_liburiparser liburiparser-dev)
set(_tirvel_debian_libplist-2.0 libplist-dev)
set(_tirvel_dev_depends)
foreach(dependency IN LISTS _tirvel_packages _tirvel_modules)
  if(NOT DEFINED _tirvel_debian_${dependency})
    message(WARNING "No Debian package is known for ${dependency}: add it to cmake/Install.cmake")
    continue()
  endif()
  list(APPEND _tirvel_dev_depends "${_tirvel_debian_${dependency}}")
endforeach()
# Programs built against the archive open the same libraries on first use.
list(APPEND _tirvel_dev_depends ${_tirvel_opened_packages})
list(JOIN _tirvel_dev_depends ", " _tirvel_dev_depends)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtirvelcontrol-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${_tirvel_dev_depends}")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "library behind tirvelctl, with its CMake and pkg-config files
TirvelControl holds the control protocol of the Tirvel workspace application, both sides of its
Unix-domain socket, the interpretation of coding agents' hook input, the description of their
permission requests, and the installer of their hook entries. This package has the static library,
its headers, the CMake package TirvelControl and the pkg-config module TirvelControl.")

# `make package_source` packs the sources alone, without build folders or the repository.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build/" "/build-[^/]*/" "/\\.cache/")

include(CPack)

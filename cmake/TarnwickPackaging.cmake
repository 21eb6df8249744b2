# Installation (cmake --install) and the Debian packages (cpack -G DEB), one
# per component:
#   headless - tarnwick-updater-headless: the updater on wxBase (no GTK)
#   gtk      - tarnwick-updater: the GTK updater
#   tools    - tarnwick-updater-tools: reference client peer, manifest checker
# The programs are installed where they are built (install() next to each
# target, with its component); this file adds the manual pages, the
# documents, the copyright file and the changelog, and describes the
# packages. The packaged updaters carry this build's settings
# (TARNWICK_UPDATE_HOST, TARNWICK_PROBE_HOST, TARNWICK_PROBE_PORT,
# TARNWICK_MANIFEST_PUBLIC_KEY).
include(GNUInstallDirs)

set(TARNWICK_PACKAGE_NAME_headless tarnwick-updater-headless)
set(TARNWICK_PACKAGE_NAME_gtk tarnwick-updater)
set(TARNWICK_PACKAGE_NAME_tools tarnwick-updater-tools)
set(_tarnwick_components headless gtk)
if(TARNWICK_BUILD_TOOLS)
  list(APPEND _tarnwick_components tools)
endif()
# Whatever is installed without naming a component is a tool.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME tools)
# Packaging and installing take what has been built; cpack would otherwise
# build everything, tests included, before it packages four programs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# Debian wants manual pages and the changelog compressed, without a time
# stamp in the gzip header (-n), so that rebuilds give the same bytes.
set(_tarnwick_gz_dir ${PROJECT_BINARY_DIR}/packaging)
set(_tarnwick_gz_files)
function(_tarnwick_gzip source name)
  add_custom_command(OUTPUT ${_tarnwick_gz_dir}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_tarnwick_gz_dir}
    COMMAND gzip -9n -c ${source} > ${_tarnwick_gz_dir}/${name}.gz
    DEPENDS ${source} VERBATIM)
  set(_tarnwick_gz_files ${_tarnwick_gz_files} ${_tarnwick_gz_dir}/${name}.gz PARENT_SCOPE)
endfunction()

# Manual pages: docs/man/PROGRAM.1 goes with PROGRAM's component (a tool's
# unless named here). The page of tarnwick-updater covers both updaters and
# is installed under both names.
set(_tarnwick_man_component_tarnwick-updater gtk)
set(_tarnwick_man_component_tarnwick-updater-headless headless)
file(GLOB _tarnwick_man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.1)
set(_tarnwick_man_names)
foreach(page IN LISTS _tarnwick_man_pages)
  get_filename_component(program ${page} NAME_WE)
  list(APPEND _tarnwick_man_names ${program})
endforeach()
foreach(page IN LISTS _tarnwick_man_pages)
  get_filename_component(program ${page} NAME_WE)
  set(component ${_tarnwick_man_component_${program}})
  if(NOT component)
    set(component tools)
  endif()
  if(NOT component IN_LIST _tarnwick_components)
    continue()
  endif()
  set(installs "${program};${component}")
  if(program STREQUAL "tarnwick-updater" AND NOT "tarnwick-updater-headless" IN_LIST _tarnwick_man_names)
    list(APPEND installs "tarnwick-updater-headless;headless")
  endif()
  while(installs)
    list(POP_FRONT installs name component)
    _tarnwick_gzip(${page} ${name}.1)
    install(FILES ${_tarnwick_gz_dir}/${name}.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  endwhile()
endforeach()

# Each package's documents: the copyright file, the changelog, and README.md
# with docs/ beside it, so that the documents' relative links work where
# they are installed.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
               ${_tarnwick_gz_dir}/changelog @ONLY)
_tarnwick_gzip(${_tarnwick_gz_dir}/changelog changelog)
file(GLOB _tarnwick_docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
foreach(component IN LISTS _tarnwick_components)
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TARNWICK_PACKAGE_NAME_${component}})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
                ${_tarnwick_gz_dir}/changelog.gz
          DESTINATION ${docdir} COMPONENT ${component})
  install(FILES ${_tarnwick_docs} DESTINATION ${docdir}/docs COMPONENT ${component})
endforeach()
add_custom_target(tarnwick_packaging_files ALL DEPENDS ${_tarnwick_gz_files})

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${_tarnwick_components})
set(CPACK_PACKAGE_NAME tarnwick-updater)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tarnwick")
set(CPACK_PACKAGE_CONTACT "Tarnwick developers <dev@tarnwick.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
foreach(component IN LISTS _tarnwick_components)
  string(TOUPPER ${component} C)
  set(CPACK_DEBIAN_${C}_PACKAGE_NAME ${TARNWICK_PACKAGE_NAME_${component}})
  set(CPACK_DEBIAN_${C}_FILE_NAME DEB-DEFAULT)
endforeach()

# The descriptions: a synopsis, then lines under 80 columns (cpack indents
# them).
if(TARNWICK_MANIFEST_PUBLIC_KEY)
  set(_tarnwick_key_text "manifest public key ${TARNWICK_MANIFEST_PUBLIC_KEY}")
else()
  set(_tarnwick_key_text "manifest public key none (manifests are not signature-checked)")
endif()
set(_tarnwick_settings
    "Build settings: update host ${TARNWICK_UPDATE_HOST},\nprobe host ${TARNWICK_PROBE_HOST}, probe port ${TARNWICK_PROBE_PORT},\n${_tarnwick_key_text}.")
set(CPACK_COMPONENT_HEADLESS_DESCRIPTION
    "update helper of the Tarnwick client, without a display
The Tarnwick client starts tarnwick-updater-headless to check for a new
client version (check mode) or to start a downloaded installer (Install
mode). It runs on wxBase alone: no display is needed, and its one message
for the user goes to standard error.
${_tarnwick_settings}")
set(CPACK_COMPONENT_GTK_DESCRIPTION
    "update helper of the Tarnwick client, GTK program
The Tarnwick client starts tarnwick-updater to check for a new client
version (check mode) or to start a downloaded installer (Install mode).
It needs a display and shows its one message for the user in a message
box; tarnwick-updater-headless is the same updater without a display.
${_tarnwick_settings}")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "tools for integrating the Tarnwick update helper
tarnwick-client-peer stands in for the Tarnwick client's end of the link
and prints every message the updater sends. tarnwick-manifest-check
applies the updater's own parser and rules to an update manifest before
it is published.")

# Declared by hand rather than by dpkg-shlibdeps (no dpkg-dev needed to
# package): wxWidgets, ACE and libcurl as built and tested on Debian 12, the
# C and C++ runtimes as dpkg-shlibdeps computes them. The package test checks
# that each package's programs need exactly these packages' libraries.
set(_tarnwick_runtime "libc6 (>= 2.34), libstdc++6 (>= 6), libgcc-s1 (>= 3.0)")
set(_tarnwick_core_libs
    "libwxbase3.2-1 (>= 3.2.2+dfsg), libace-7.0.8 (>= 7.0.8+dfsg), libcurl4 (>= 7.88.1), libexpat1 (>= 2.5.0), libsodium23 (>= 1.0.18)")
set(CPACK_DEBIAN_HEADLESS_PACKAGE_DEPENDS "${_tarnwick_core_libs}, ${_tarnwick_runtime}")
set(CPACK_DEBIAN_GTK_PACKAGE_DEPENDS
    "libwxgtk3.2-1 (>= 3.2.2+dfsg), ${_tarnwick_core_libs}, ${_tarnwick_runtime}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${_tarnwick_core_libs}, ${_tarnwick_runtime}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
include(CPack)

# Installation (cmake --install) and the Debian package (cpack -G DEB).
# The programs are installed where they are built (install() next to each
# target); this file adds the documents and describes the package. The
# packaged programs carry this build's settings (TARNWICK_UPDATE_HOST,
# TARNWICK_PROBE_HOST, TARNWICK_PROBE_PORT, TARNWICK_MANIFEST_PUBLIC_KEY).
include(GNUInstallDirs)

if(TARNWICK_MANIFEST_PUBLIC_KEY)
  set(_tarnwick_key_text "manifest public key ${TARNWICK_MANIFEST_PUBLIC_KEY}")
else()
  set(_tarnwick_key_text "manifest public key none (manifests are not signature-checked)")
endif()

set(TARNWICK_PACKAGE_NAME tarnwick-updater)
# Packaging and installing take what has been built; cpack would otherwise
# build everything, tests included, before it packages four programs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

file(GLOB _tarnwick_docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${_tarnwick_docs}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TARNWICK_PACKAGE_NAME})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TARNWICK_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tarnwick")
set(CPACK_PACKAGE_CONTACT "Tarnwick developers <dev@tarnwick.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Update helper of the Tarnwick client")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Update helper of the Tarnwick client
The Tarnwick client starts tarnwick-updater (GTK) or tarnwick-updater-headless
(no display) to check for a new client version or to start a downloaded
installer. The package also holds tarnwick-client-peer, a stand-in for the
client's end of the link, and tarnwick-manifest-check, which applies the
updater's rules to an update manifest. Documents: /usr/share/doc/${TARNWICK_PACKAGE_NAME}.
Build settings: update host ${TARNWICK_UPDATE_HOST}, probe host
${TARNWICK_PROBE_HOST}, probe port ${TARNWICK_PROBE_PORT},
${_tarnwick_key_text}.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Declared by hand rather than by dpkg-shlibdeps (no dpkg-dev needed to
# package): wxWidgets, ACE and libcurl as built and tested on Debian 12, the
# C and C++ runtimes as dpkg-shlibdeps computes them. The package test checks
# that every library the programs load comes from one of these packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libwxgtk3.2-1 (>= 3.2.2+dfsg), libwxbase3.2-1 (>= 3.2.2+dfsg), libace-7.0.8 (>= 7.0.8+dfsg), libcurl4 (>= 7.88.1), libexpat1 (>= 2.5.0), libsodium23 (>= 1.0.18), libc6 (>= 2.34), libstdc++6 (>= 6), libgcc-s1 (>= 3.0)")
include(CPack)

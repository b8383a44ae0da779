# The Debian package, made by CPack from what `cmake --install` puts in place. Build it
# with scripts/package.sh, which configures the install prefix /usr first: paths that
# are written into installed files (the unit's ExecStart, the manual pages' FILES) come
# from the prefix the build was configured with.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvelta)
set(CPACK_PACKAGE_VENDOR "The Orvelta developers")
set(CPACK_PACKAGE_CONTACT "${ORVELTA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check one IPv4 address five ways")
set(CPACK_PACKAGE_DESCRIPTION
    "Orvelta examines one IPv4 address. Type it in the window, press Begin,
and five checks run in a fixed order, each showing Passed or Failed: the
address format, a reverse name lookup, a ping, a trace route of its own
and a whois lookup.

The package also holds orvelta-lookupd, the small HTTP service that
answers the ping and whois lookups, with a systemd unit that is installed
but not enabled. orvelta-check, the command-line front end, is given the
CAP_NET_RAW capability where setcap is available, so that a normal user
can trace.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debian installs binaries stripped; the debug information stays in the build folder.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVELTA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the libraries the binaries link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is opened at run time, on the first fetch, so no binary links it: named here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4")
# The picture in the window opens the About page through the desktop's browser opener.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The postinst gives orvelta-check the capability a raw ICMP socket needs, as Debian's
# ping has it; setcap comes with libcap2-bin, and the script does without it.
set(ORVELTA_PACKAGED_BINDIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR})
configure_file(${PROJECT_SOURCE_DIR}/data/debian/postinst.in
               ${PROJECT_BINARY_DIR}/data/debian/postinst @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/data/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, libcap2-bin")

# CPack reads this when it runs, to refuse a package whose installed files name
# another prefix than the one it installs to.
set(CPACK_ORVELTA_CONFIGURED_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/OrveltaCPackChecks.cmake)

include(CPack)

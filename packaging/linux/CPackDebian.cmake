# The Debian package: `cpack -G DEB` in the build folder makes
# quorvel_<version>_<arch>.deb from the install rules of this folder, for /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR "The Quorvel developers")
set(CPACK_PACKAGE_CONTACT "${QUORVEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "artificial-life screen saver with evolving bugs")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_SOURCE_DIR}/LICENSE")
# DESTDIR staging: the install scripts see the real prefix, /usr, so that the
# hack link and every path are what the installed package has.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The install rules have no components; naming the default one makes CPack's
# staged install write install_manifest_Unspecified.txt and leave alone the
# install_manifest.txt of `cmake --install`, which the uninstall target reads.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xscreensaver")
# The summary above is the first line; this is the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quorvel shows a small world in which bugs with a genetic code of 31 genes
eat, court, mate, rest, age and die among plants that grow and scatter their
seed. An offspring inherits the mean of its parents' genes plus a little
noise, so the population drifts in colour, speed and habits while you watch.
.
It runs in a desktop window, full screen or as an XScreenSaver hack, and
comes with two themes, a settings dialog and a headless lab tool,
quorvel-sim, that gives the same world for the same seed on every build.")

# On purge, the settings that root's saver runs kept in the install directory
# (it is writable for root) go with the package.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/postrm.in ${CMAKE_CURRENT_BINARY_DIR}/debian/postrm @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The package is written into the build folder, beside CPackConfig.cmake.
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
include(CPack)

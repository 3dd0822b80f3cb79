# The Debian packages: `cpack -G DEB` in the build folder makes, from the
# install rules of this folder, for /usr:
#   quorvel_<version>_<arch>.deb     the programs, their desktop entries,
#                                    icons, man pages and XScreenSaver files
#   quorvel-data_<version>_all.deb   the install directory: the themes and
#                                    their pictures, the help page, the font
#                                    link (the same bytes on every architecture)
# One component per package; a later package (the Python module) adds its own
# component, package name and dependencies here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR "The Quorvel developers")
set(CPACK_PACKAGE_CONTACT "${QUORVEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put it before every
# package's own description, whose first line is already its synopsis.
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_SOURCE_DIR}/LICENSE")
# DESTDIR staging: the install scripts see the real prefix, /usr, so that the
# links and every path are what the installed packages have.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Each component is staged on its own and writes its own
# install_manifest_<component>.txt, leaving alone the install_manifest.txt of
# `cmake --install`, which the uninstall target reads.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL saver data)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUORVEL_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SAVER_PACKAGE_NAME quorvel)
set(CPACK_DEBIAN_SAVER_PACKAGE_SHLIBDEPS ON)
# The panel's font is the system's (the data package links to it).
set(CPACK_DEBIAN_SAVER_PACKAGE_DEPENDS "quorvel-data (= ${PROJECT_VERSION}), fonts-dejavu-core")
set(CPACK_DEBIAN_SAVER_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_SAVER_PACKAGE_SUGGESTS "xscreensaver")
# The synopsis is the first line, the long description follows.
set(CPACK_DEBIAN_SAVER_DESCRIPTION "artificial-life screen saver with evolving bugs
Quorvel shows a small world in which bugs with a genetic code of 31 genes
eat, court, mate, rest, age and die among plants that grow and scatter their
seed. An offspring inherits the mean of its parents' genes plus a little
noise, so the population drifts in colour, speed and habits while you watch.
.
It runs in a desktop window, full screen or as an XScreenSaver hack, and
comes with two themes, a settings dialog and a headless lab tool,
quorvel-sim, that gives the same world for the same seed on every build.")

set(CPACK_DEBIAN_DATA_PACKAGE_NAME quorvel-data)
set(CPACK_DEBIAN_DATA_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DATA_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_DATA_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_DATA_PACKAGE_ENHANCES "quorvel")
set(CPACK_DEBIAN_DATA_DESCRIPTION "themes and pictures of the Quorvel screen saver
This package holds the data of the Quorvel screen saver: its two themes,
their sprite sheets and backgrounds, all drawn by the project's own code,
and the help page of its settings dialog. It is of no use without the
quorvel package.")

# The packages are written into the build folder, beside CPackConfig.cmake.
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
include(CPack)

# Run by `cmake --install` and by CPack: makes a symbolic link named
# QUORVEL_LINK_NAME in QUORVEL_LINK_DIR (relative to the prefix unless
# absolute) to QUORVEL_LINK_TARGET (the same), and records it in the install
# manifest so that uninstalling removes it too. The XScreenSaver hack is such
# a link to the program, so that the program still finds its themes from its
# own location (<prefix>/bin/../share/quorvel); the install directory's font
# is one to the system's copy. The link is relative when both ends lie below
# the prefix (it then stays right in a staged tree and in the package), else
# absolute.
foreach(name DIR TARGET)
  if(IS_ABSOLUTE "${QUORVEL_LINK_${name}}")
    set(_${name} "${QUORVEL_LINK_${name}}")
  else()
    set(_${name} "${CMAKE_INSTALL_PREFIX}/${QUORVEL_LINK_${name}}")
  endif()
  cmake_path(NORMAL_PATH _${name})
endforeach()
cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX "${_DIR}" NORMALIZE _dir_below)
cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX "${_TARGET}" NORMALIZE _target_below)
if(_dir_below AND _target_below)
  file(RELATIVE_PATH _link_target "${_DIR}" "${_TARGET}")
else()
  set(_link_target "${_TARGET}")
endif()

set(_link "$ENV{DESTDIR}${_DIR}/${QUORVEL_LINK_NAME}")
cmake_path(NORMAL_PATH _link)
file(MAKE_DIRECTORY "$ENV{DESTDIR}${_DIR}")
file(REMOVE "${_link}")
file(CREATE_LINK "${_link_target}" "${_link}" SYMBOLIC)
# The manifest names installed files without DESTDIR, as file(INSTALL) does.
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_DIR}/${QUORVEL_LINK_NAME}")
message(STATUS "Installing: ${_link} -> ${_link_target}")

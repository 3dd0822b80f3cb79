# Run by `cmake --install` and by CPack: makes the XScreenSaver hack, a link
# named quorvel in QUORVEL_HACK_DIR to <prefix>/QUORVEL_BIN_DIR/quorvel, and
# records it in the install manifest so that uninstalling removes it too.
# The link is relative when the hack folder lies below the prefix (it then
# stays right in a staged tree and in the package), else absolute.
if(IS_ABSOLUTE "${QUORVEL_HACK_DIR}")
  set(_hack_dir "${QUORVEL_HACK_DIR}")
else()
  set(_hack_dir "${CMAKE_INSTALL_PREFIX}/${QUORVEL_HACK_DIR}")
endif()
set(_program "${CMAKE_INSTALL_PREFIX}/${QUORVEL_BIN_DIR}/quorvel")
cmake_path(NORMAL_PATH _hack_dir)
cmake_path(NORMAL_PATH _program)
cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX "${_hack_dir}" NORMALIZE _below_prefix)
if(_below_prefix)
  file(RELATIVE_PATH _target "${_hack_dir}" "${_program}")
else()
  set(_target "${_program}")
endif()

set(_link "$ENV{DESTDIR}${_hack_dir}/quorvel")
cmake_path(NORMAL_PATH _link)
file(MAKE_DIRECTORY "$ENV{DESTDIR}${_hack_dir}")
file(REMOVE "${_link}")
file(CREATE_LINK "${_target}" "${_link}" SYMBOLIC)
# The manifest names installed files without DESTDIR, as file(INSTALL) does.
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_hack_dir}/quorvel")
message(STATUS "Installing: ${_link} -> ${_target}")

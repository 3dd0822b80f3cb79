# cmake -DMANIFEST=<build>/install_manifest.txt "-DOWN_DIRS=share/quorvel;..."
#       -P Uninstall.cmake
#
# Removes every file and link that `cmake --install` recorded in the manifest
# (a link is removed even when its target is already gone), then the folders
# that belong to Quorvel alone (OWN_DIRS, below the prefix: share/quorvel with
# its theme folders, share/doc/quorvel) when nothing else is left in them. A settings file that a
# saver wrote into a writable install directory is the user's: it is kept,
# and so is its folder.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "No ${MANIFEST}: nothing was installed from this build folder (cmake --install)")
endif()
# The manifest names files without DESTDIR; an install into a DESTDIR is
# uninstalled with the same DESTDIR.
file(STRINGS "${MANIFEST}" manifest)
set(files)
foreach(entry IN LISTS manifest)
  list(APPEND files "$ENV{DESTDIR}${entry}")
endforeach()
set(own_dirs)
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    message(STATUS "Uninstalling: ${file}")
    file(REMOVE "${file}")
    if(IS_SYMLINK "${file}" OR EXISTS "${file}")
      message(FATAL_ERROR "Cannot remove ${file}")
    endif()
  else()
    message(STATUS "Already gone: ${file}")
  endif()
  get_filename_component(dir "${file}" DIRECTORY)
  foreach(own IN LISTS OWN_DIRS)
    if(dir MATCHES "^(.*/${own})(/.*)?$")
      list(APPEND own_dirs "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()

list(REMOVE_DUPLICATES own_dirs)
foreach(root IN LISTS own_dirs)
  if(NOT IS_DIRECTORY "${root}" OR IS_SYMLINK "${root}")
    continue()
  endif()
  # Deepest folders first, so that a folder emptied here can go too.
  file(GLOB_RECURSE below LIST_DIRECTORIES true "${root}/*")
  set(dirs)
  foreach(entry IN LISTS below)
    if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
      list(APPEND dirs "${entry}")
    endif()
  endforeach()
  list(SORT dirs ORDER DESCENDING)
  list(APPEND dirs "${root}")
  foreach(dir IN LISTS dirs)
    file(GLOB left LIST_DIRECTORIES true "${dir}/*" "${dir}/.*")
    if(left)
      if(dir STREQUAL root)
        list(JOIN left ", " shown)
        message(STATUS "Kept ${dir}: it holds files that were not installed: ${shown}")
      endif()
    else()
      message(STATUS "Uninstalling: ${dir}/")
      file(REMOVE_RECURSE "${dir}")
    endif()
  endforeach()
endforeach()

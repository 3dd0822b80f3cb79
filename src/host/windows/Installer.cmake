# Run by the quorvel-installer target: writes the lists of the install
# folder's files for Installer.nsi and the text of its licence page, and runs
# makensis. Arguments: STAGE (the package's install folder, as Package.cmake
# lays it out), NSI, VERSION, OUTFILE, ICON, WORK (a folder for the generated
# files), MAKENSIS, SIDE and HEADER (the pages' pictures), FONT_LICENSE.
file(GLOB_RECURSE files RELATIVE "${STAGE}" "${STAGE}/*")
list(SORT files)
list(REMOVE_ITEM files quorvel.scr)  # goes into the system folder instead
set(install "")
set(uninstall "")
set(dirs "")
set(current "-")
foreach(file IN LISTS files)
  get_filename_component(dir "${file}" DIRECTORY)
  if(NOT dir STREQUAL current)
    string(REPLACE "/" "\\" windir "${dir}")
    if(dir STREQUAL "")
      string(APPEND install "  SetOutPath \"$INSTDIR\"\n")
    else()
      string(APPEND install "  SetOutPath \"$INSTDIR\\${windir}\"\n")
      list(APPEND dirs "${dir}")
    endif()
    set(current "${dir}")
  endif()
  string(REPLACE "/" "\\" winfile "${file}")
  string(APPEND install "  File \"${STAGE}/${file}\"\n")
  string(APPEND uninstall "  Delete \"$INSTDIR\\${winfile}\"\n")
endforeach()
# The pictures of a theme are named by paths of at most 255 characters (the
# picture reader's buffer): the install folder leaves room for the longest
# name below it.
set(longest 0)
foreach(file IN LISTS files)
  string(LENGTH "${file}" length)
  if(length GREATER longest)
    set(longest ${length})
  endif()
endforeach()
math(EXPR max_instdir "255 - 1 - ${longest}")
# Folders deepest first, each only if it is empty then.
list(REMOVE_DUPLICATES dirs)
list(SORT dirs)
list(REVERSE dirs)
foreach(dir IN LISTS dirs)
  string(REPLACE "/" "\\" windir "${dir}")
  string(APPEND uninstall "  RMDir \"$INSTDIR\\${windir}\"\n")
endforeach()
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/Installer-files.nsh"
  "!macro QUORVEL_INSTALL_FILES\n${install}  SetOutPath \"$INSTDIR\"\n!macroend\n"
  "!macro QUORVEL_UNINSTALL_FILES\n${uninstall}!macroend\n")

# The licence page: the project's licence, then the font's (the statistics
# panel draws with it), with Windows line ends.
file(READ "${STAGE}/LICENSE" licence)
if(EXISTS "${FONT_LICENSE}")
  file(READ "${FONT_LICENSE}" font_licence)
  string(APPEND licence "\n\nThe statistics panel's font, DejaVu Sans\n"
                        "=======================================\n\n" "${font_licence}")
endif()
string(REPLACE "\r\n" "\n" licence "${licence}")
string(REPLACE "\n" "\r\n" licence "${licence}")
file(WRITE "${WORK}/License.txt" "${licence}")

execute_process(COMMAND "${MAKENSIS}" -V2 -WX -NOCD
  "-DVERSION=${VERSION}" "-DOUTFILE=${OUTFILE}" "-DSTAGE=${STAGE}" "-DICON=${ICON}"
  "-DMAX_INSTDIR=${max_instdir}" "-DFILES=${WORK}/Installer-files.nsh"
  "-DLICENSE_TEXT=${WORK}/License.txt" "-DSIDE_PICTURE=${SIDE}" "-DHEADER_PICTURE=${HEADER}" "${NSI}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "makensis failed (${result})")
endif()
message(STATUS "Installer: ${OUTFILE}")

# Run by the quorvel-package target: lays the install directory out in STAGE
# and zips it into ZIP. Arguments: STAGE, ZIP, DATA_DIR (the themes),
# HELP_SOURCE (used when DATA_DIR has no Help.html), SAVER, INSTALL_DLL,
# STRIP (optional), FONT and FONT_LICENSE (the statistics panel's font and
# its licence; optional, copied over what DATA_DIR has) and LICENSE (the
# project's, put beside Help.html).
set(root "${STAGE}/Quorvel")
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${root}")

if(NOT EXISTS "${DATA_DIR}")
  message(FATAL_ERROR "No themes at ${DATA_DIR}: build the native tree first (its share/quorvel)")
endif()
file(GLOB themes "${DATA_DIR}/*.QVL")
if(NOT themes)
  message(FATAL_ERROR "No theme files (*.QVL) in ${DATA_DIR}")
endif()
# Everything of the data folder (theme files at the top, their pictures in
# folders below), but nothing a test run may have left there.
file(COPY "${DATA_DIR}/" DESTINATION "${root}"
  PATTERN "*.CFG" EXCLUDE
  PATTERN "*Extras.ini" EXCLUDE
  PATTERN "Quorvel! Screen Saver World*" EXCLUDE
  PATTERN "*.tmp" EXCLUDE
  PATTERN "ZOvo *.TXT" EXCLUDE)
if(NOT EXISTS "${root}/Help.html")
  if(EXISTS "${HELP_SOURCE}")
    file(COPY "${HELP_SOURCE}" DESTINATION "${root}")
  else()
    message(FATAL_ERROR "No Help.html in ${DATA_DIR} or at ${HELP_SOURCE}")
  endif()
endif()
if(LICENSE)
  file(COPY "${LICENSE}" DESTINATION "${root}")
endif()
foreach(extra FONT FONT_LICENSE)
  if(EXISTS "${${extra}}")
    file(COPY "${${extra}}" DESTINATION "${root}")
  elseif(${extra})
    message(WARNING "No ${${extra}}: the package shows no statistics panel")
  endif()
endforeach()
file(COPY "${SAVER}" "${INSTALL_DLL}" DESTINATION "${root}")
# The build keeps its debugging information; the package does not need it.
if(STRIP)
  get_filename_component(saver_name "${SAVER}" NAME)
  get_filename_component(dll_name "${INSTALL_DLL}" NAME)
  execute_process(COMMAND "${STRIP}" --strip-debug "${root}/${saver_name}" "${root}/${dll_name}"
    RESULT_VARIABLE stripped)
  if(NOT stripped EQUAL 0)
    message(FATAL_ERROR "${STRIP} failed on the binaries")
  endif()
endif()

file(REMOVE "${ZIP}")
execute_process(COMMAND zip -q -r -X "${ZIP}" Quorvel
  WORKING_DIRECTORY "${STAGE}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "zip failed (${result}); is the zip program installed?")
endif()
message(STATUS "Package: ${ZIP}")

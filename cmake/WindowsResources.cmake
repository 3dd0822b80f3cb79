# quorvel_windows_resources(TARGET FILE_NAME DESCRIPTION MANIFEST_ID FILE_TYPE)
# Gives a Windows program or library its version resource (product
# "Quorvel! Screen Saver", the project's version) and its application manifest
# (resource 1 for a program, 2 for a library), generated from the templates in
# src/host/windows.
function(quorvel_windows_resources target file_name description manifest_id file_type)
  set(RESOURCE_FILE_NAME "${file_name}")
  set(RESOURCE_DESCRIPTION "${description}")
  set(RESOURCE_MANIFEST_ID "${manifest_id}")
  set(RESOURCE_FILE_TYPE "${file_type}")
  get_filename_component(RESOURCE_INTERNAL_NAME "${file_name}" NAME_WE)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}-resources")
  set(RESOURCE_MANIFEST "${dir}/${RESOURCE_INTERNAL_NAME}.manifest")
  configure_file("${PROJECT_SOURCE_DIR}/src/host/windows/Application.manifest.in"
                 "${RESOURCE_MANIFEST}" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/src/host/windows/VersionInfo.rc.in"
                 "${dir}/VersionInfo.rc" @ONLY)
  set_source_files_properties("${dir}/VersionInfo.rc" PROPERTIES OBJECT_DEPENDS "${RESOURCE_MANIFEST}")
  target_sources(${target} PRIVATE "${dir}/VersionInfo.rc")
endfunction()

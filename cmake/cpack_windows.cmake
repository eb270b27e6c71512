# Read by cpack for each generator of a Windows build: the installer is
# named apart from the ZIP, and needs makensis.
if(CPACK_GENERATOR MATCHES "^NSIS")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
  include(${CMAKE_CURRENT_LIST_DIR}/missing_programs.cmake)
  qvxfer_missing_programs(missing makensis=nsis)
  if(missing)
    message(FATAL_ERROR "Building the Windows installer needs a program that is not installed:${missing}")
  endif()
endif()

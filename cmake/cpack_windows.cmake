# Read by cpack for each generator of a Windows build: the installer is
# named apart from the ZIP.
if(CPACK_GENERATOR MATCHES "^NSIS")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
  find_program(qvxfer_found_makensis makensis NO_CACHE)
  if(NOT qvxfer_found_makensis)
    message(FATAL_ERROR "Building the Windows installer needs makensis: apt-get install nsis")
  endif()
endif()

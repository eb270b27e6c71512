# Read by cpack for each generator, before it builds that package: each
# generator's own checks and names.
include(${CMAKE_CURRENT_LIST_DIR}/missing_programs.cmake)
if(CPACK_GENERATOR STREQUAL "DEB")
  # CPack's Debian generator needs `file`, and without dpkg-shlibdeps it
  # quietly builds a package with no Depends: field at all, which installs
  # on a system that cannot run it: stop instead, naming the packages to
  # install.
  qvxfer_missing_programs(missing file=file dpkg-shlibdeps=dpkg-dev)
  if(missing)
    message(FATAL_ERROR "Building the Debian package needs programs that are not installed:${missing}")
  endif()
elseif(CPACK_GENERATOR MATCHES "^NSIS")
  # The installer is named apart from the ZIP, and needs makensis.
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
  qvxfer_missing_programs(missing makensis=nsis)
  if(missing)
    message(FATAL_ERROR "Building the Windows installer needs a program that is not installed:${missing}")
  endif()
endif()

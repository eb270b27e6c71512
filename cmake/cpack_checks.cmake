# Read by cpack before it builds a package. CPack's Debian generator needs
# `file`, and without dpkg-shlibdeps it quietly builds a package with no
# Depends: field at all, which installs on a system that cannot run it:
# stop instead, naming the packages to install.
if(CPACK_GENERATOR STREQUAL "DEB")
  include(${CMAKE_CURRENT_LIST_DIR}/missing_programs.cmake)
  qvxfer_missing_programs(missing file=file dpkg-shlibdeps=dpkg-dev)
  if(missing)
    message(FATAL_ERROR "Building the Debian package needs programs that are not installed:${missing}")
  endif()
endif()

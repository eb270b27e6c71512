# Read by cpack before it builds a package. CPack's Debian generator needs
# `file`, and without dpkg-shlibdeps it quietly builds a package with no
# Depends: field at all, which installs on a system that cannot run it:
# stop instead, naming the packages to install.
if(CPACK_GENERATOR STREQUAL "DEB")
  foreach(tool_and_package IN ITEMS "file;file" "dpkg-shlibdeps;dpkg-dev")
    list(GET tool_and_package 0 tool)
    list(GET tool_and_package 1 package)
    find_program(qvxfer_found_${tool} ${tool} NO_CACHE)
    if(NOT qvxfer_found_${tool})
      message(FATAL_ERROR "Building the Debian package needs ${tool}: apt-get install ${package}")
    endif()
  endforeach()
endif()

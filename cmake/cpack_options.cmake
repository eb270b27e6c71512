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
  if(CPACK_QVXFER_CROSS_LIBRARY_DIR)
    # A cross-built package: CPack's own run of dpkg-shlibdeps looks for
    # the target's libraries only where a system of that architecture keeps
    # them, and the cross toolchain's are in /usr/<triplet>/lib. Their
    # package (libc6-arm64-cross, say) has a shlibs file that names the
    # package of a system of that architecture, qualified by it, at the
    # cross libc's own version ("libc6:arm64 (>= 2.36)"). So dpkg-shlibdeps
    # is run here with that folder, and the qualifier is dropped: a
    # package's Depends are of its own architecture.
    cmake_path(GET CPACK_QVXFER_BINARY PARENT_PATH work)
    set(work "${work}/_CPack_Packages/shlibdeps")
    file(REMOVE_RECURSE "${work}")
    file(WRITE "${work}/debian/control" "")
    execute_process(COMMAND dpkg-shlibdeps -l${CPACK_QVXFER_CROSS_LIBRARY_DIR} -O ${CPACK_QVXFER_BINARY}
      WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE depends RESULT_VARIABLE status ERROR_VARIABLE errors
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REMOVE_RECURSE "${work}")
    if(NOT status EQUAL 0 OR NOT depends MATCHES "^shlibs:Depends=")
      message(FATAL_ERROR "dpkg-shlibdeps found no Depends for ${CPACK_QVXFER_BINARY}: ${errors}")
    endif()
    string(REGEX REPLACE "^shlibs:Depends=" "" depends "${depends}")
    string(REGEX REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}( |,|$)" "\\1" CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  endif()
elseif(CPACK_GENERATOR MATCHES "^NSIS")
  # The installer is named apart from the ZIP, and needs makensis.
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
  qvxfer_missing_programs(missing makensis=nsis)
  if(missing)
    message(FATAL_ERROR "Building the Windows installer needs a program that is not installed:${missing}")
  endif()
endif()

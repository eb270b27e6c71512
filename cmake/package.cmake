# Installed documentation and the Debian package (make package), built to
# pass lintian: a Debian changelog and a machine-readable copyright file in
# /usr/share/doc/qvxfer, a gzipped man page, a hardened, stripped binary.
set(qvxfer_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/qvxfer)
configure_file(packaging/changelog.in packaging/changelog @ONLY)
add_custom_command(
  OUTPUT packaging/changelog.gz
  COMMAND sh -c "gzip -9n -c changelog > changelog.gz"
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/packaging
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS packaging/changelog.gz)
install(FILES packaging/copyright DESTINATION ${qvxfer_doc_dir})
# The Debian changelog, the lintian override and zsh's completion in
# vendor-completions (completions/CMakeLists.txt) belong to the package alone:
# a plain install (make install, cmake --install) leaves them out, and CPack
# asks for them by their component below.
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${qvxfer_doc_dir}
  COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME qvxfer COMPONENT debian EXCLUDE_FROM_ALL)
# The package takes the rules of no component (the tool, its manual, the
# completions) and its own; zsh's completion goes into Debian's
# vendor-completions through the debian component, not into site-functions
# (zsh_site, a plain install's).
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")

include(${CMAKE_CURRENT_LIST_DIR}/package_common.cmake)
set(CPACK_PACKAGE_CONTACT "the qvxfer authors <maintainers@users.noreply.c-seed-625f0d39.example>")
# Lines under 80 columns: CPack copies them into the control file as they are.
set(CPACK_PACKAGE_DESCRIPTION
"qvxfer reads an outline of the Quorvane outliner (headings marked by
leading spaces, lines ending in CR) and writes it as a structured import
file for the VELDRAN outliner's FILE INPUT STRUCTURED command, byte for
byte, in one pass and in constant memory. It echoes the converted text to
standard output as a preview and refuses to write over its own input.")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(CMAKE_CROSSCOMPILING)
  # A cross build's package is for its target (make dist's arm64 one):
  # Debian's name for the triplet's architecture, from dpkg-architecture,
  # and the Depends that cpack_options.cmake works out from the cross
  # toolchain's C library in the toolchain's root (/usr/<triplet>).
  execute_process(COMMAND dpkg-architecture -t${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(CPACK_QVXFER_CROSS_LIBRARY_DIR ${CMAKE_FIND_ROOT_PATH}/lib)
  set(CPACK_QVXFER_BINARY ${PROJECT_BINARY_DIR}/qvxfer)
endif()
set(CPACK_STRIP_FILES ON)
# Folders 0755 whatever the umask of whoever packages: lintian wants them
# so (make package and make dist also run cpack under umask 022, which
# fixes the modes of the .deb's own members).
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

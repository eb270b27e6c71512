# The Windows packages, made by cpack in a MinGW-w64 build (make dist): a
# ZIP of the folder a user unzips, and a 64-bit NSIS installer that puts the
# same files under Program Files, with a Start-menu entry for the manual and
# an uninstaller. Nothing Unix-only goes in: the text files have CR LF line
# ends and the manual is HTML.
configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(packaging/windows/README.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)

include(${CMAKE_CURRENT_LIST_DIR}/package_common.cmake)
set(CPACK_PACKAGE_FILE_NAME qvxfer-${PROJECT_VERSION}-win64)
set(CPACK_GENERATOR ZIP NSIS64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY qvxfer)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt)
set(CPACK_NSIS_PACKAGE_NAME "qvxfer ${PROJECT_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "qvxfer ${PROJECT_VERSION}")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_MENU_LINKS "qvxfer-manual.html" "qvxfer manual")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "qvxfer ${PROJECT_VERSION}")
# Debian's nsis builds a 32-bit installer unless told otherwise, and a
# 64-bit-only Wine cannot start that. (CPack puts these lines at the top of
# its installer script.) The PATH helper (src/installer/) that the
# installer and uninstaller carry, and the uninstall key where the
# installer notes what it did to PATH.
# (CPackConfig.cmake is written without escaping: quotes and backslashes
# are escaped twice.)
set(CPACK_NSIS_DEFINES "Target amd64-unicode
!define QVXFER_PATH_ENTRY \\\"${PROJECT_BINARY_DIR}/path_entry.exe\\\"
!define QVXFER_UNINSTALL_KEY \\\"Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}\\\"")
# PATH: the options page offers it, on by default, and the installer's
# own scripts (packaging/windows/path_*.nsh) make the edit; CPack's own
# PATH code, which comes with its page, cuts a PATH longer than 1,024
# characters and is never run. The page is packaging/windows' template.
set(CPACK_NSIS_MODIFY_PATH ON)
list(PREPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/packaging/windows)
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "!include \\\"${PROJECT_SOURCE_DIR}/packaging/windows/path_install.nsh\\\"")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "!include \\\"${PROJECT_SOURCE_DIR}/packaging/windows/path_uninstall.nsh\\\"")
# The installer would otherwise carry each file's build time, which differs
# from build to build; installed files take the time they are installed.
set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "SetDateSave off")
include(CPack)

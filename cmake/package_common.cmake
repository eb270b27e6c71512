# The settings every package shares, Debian's and Windows': included by
# package.cmake and package_windows.cmake before their own. cpack reads
# cpack_options.cmake for each generator.
set(CPACK_PACKAGE_NAME qvxfer)
set(CPACK_PACKAGE_VENDOR "the qvxfer authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_options.cmake)

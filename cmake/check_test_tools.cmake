# Run by the test_prerequisites target (cmake -P), before the suite is
# built: checks that every program the suite runs is installed, and names
# the package of each one missing. TOOLS: a list of tool=package pairs.
include(${CMAKE_CURRENT_LIST_DIR}/missing_programs.cmake)
qvxfer_missing_programs(missing ${TOOLS})
if(missing)
  message(FATAL_ERROR "The test suite needs programs that are not installed:${missing}")
endif()

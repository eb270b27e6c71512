# Run by the test_prerequisites target (cmake -P), before the suite is
# built: checks that every program the suite runs is installed, and names
# the package of each one missing. TOOLS: a list of tool=package pairs.
set(missing "")
foreach(pair IN LISTS TOOLS)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 tool)
  list(GET pair 1 package)
  find_program(found_${tool} ${tool} NO_CACHE)
  if(NOT found_${tool})
    string(APPEND missing "\n  ${tool}: apt-get install ${package}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "The test suite needs programs that are not installed:${missing}")
endif()

# One helper for every check that stops a step when a program it runs is
# missing (check_test_tools.cmake, cpack_options.cmake).

# Sets `out` to a line "  <program>: apt-get install <package>" for each
# program=package pair whose program is not installed, or to "" when all are.
function(qvxfer_missing_programs out)
  set(missing "")
  foreach(pair IN LISTS ARGN)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 program)
    list(GET pair 1 package)
    find_program(found_${program} ${program} NO_CACHE)
    if(NOT found_${program})
      string(APPEND missing "\n  ${program}: apt-get install ${package}")
    endif()
  endforeach()
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()

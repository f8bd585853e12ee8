# Read by ctest before the tests are listed: every test's timeout, its own
# or else 1500 s (without one, ctest here would wait for ever), is
# multiplied by VH_TIME_SCALE (the factor scripts/time-scale.sh measures;
# the test command exports it) as ctest runs, so the factor need not be
# known when the build is configured.
set(_vh_scale "$ENV{VH_TIME_SCALE}")
if(_vh_scale MATCHES "^([0-9]*)\\.?([0-9]?)[0-9]*$" AND NOT _vh_scale STREQUAL "")
  # In tenths: whole CMake arithmetic.
  set(_vh_whole "${CMAKE_MATCH_1}")
  set(_vh_tenth "${CMAKE_MATCH_2}")
  if(_vh_whole STREQUAL "")
    set(_vh_whole 0)
  endif()
  if(_vh_tenth STREQUAL "")
    set(_vh_tenth 0)
  endif()
  math(EXPR _vh_tenths "${_vh_whole} * 10 + ${_vh_tenth}")
  if(_vh_tenths LESS 1)
    set(_vh_tenths 10)
  endif()
else()
  set(_vh_tenths 10)
endif()

function(_vh_scaled out seconds)
  math(EXPR s "(${seconds} * ${_vh_tenths} + 9) / 10")
  set(${out} ${s} PARENT_SCOPE)
endfunction()

# The generated test files call these two; each argument is passed on
# as one, semicolons and all.
function(add_test name)
  set(code "_add_test([==[${name}]==]")
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 1 ${last})
    string(APPEND code " [==[${ARGV${i}}]==]")
  endforeach()
  cmake_language(EVAL CODE "${code})")
  _vh_scaled(t 1500)
  _set_tests_properties(${name} PROPERTIES TIMEOUT ${t})
endfunction()

function(set_tests_properties)
  set(code "_set_tests_properties(")
  set(timeout_next FALSE)
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 0 ${last})
    set(arg "${ARGV${i}}")
    if(timeout_next)
      string(REGEX REPLACE "\\..*" "" arg "${arg}")
      _vh_scaled(arg ${arg})
      set(timeout_next FALSE)
    elseif(arg STREQUAL "TIMEOUT")
      set(timeout_next TRUE)
    endif()
    string(APPEND code " [==[${arg}]==]")
  endforeach()
  cmake_language(EVAL CODE "${code})")
endfunction()

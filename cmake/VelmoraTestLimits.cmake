# Every test has a time limit, so that a hang fails in seconds instead of
# stalling the run until CI gives up.
#
#   velmora_test_limits(PATTERN SECONDS [PATTERN SECONDS ...])
#
# gives each test of the calling folder whose whole name matches the regular
# expression PATTERN a TIMEOUT of SECONDS times VELMORA_TEST_TIME_SCALE.
# SECONDS is a few times the test's normal time in a release build on a
# busy machine. Call it after the add_test calls it covers (a folder may
# call it more than once): a test of the folder still without a limit
# stops the configure. A pattern may match nothing (tests that need a
# program this machine lacks are left out).
#
# The scale covers builds that run the same code many times slower: the
# sanitizers (about 5 times), an emulator such as qemu-user (about 6 times).
#
# Under the sanitizers it also gives every test of the folder the runtime's
# options (VELMORA_SANITIZER_ENV), so that ctest alone runs the suite right.
set(VELMORA_TEST_TIME_SCALE "" CACHE STRING
  "Multiplier for every test's time limit (empty: 1, 4 under the sanitizers, 8 under an emulator)")

# velmora_test_time_scale(VAR) sets VAR to that multiplier (test programs
# with a watchdog of their own take it too).
function(velmora_test_time_scale var)
  set(scale ${VELMORA_TEST_TIME_SCALE})
  if(NOT scale)
    set(scale 1)
    if(VELMORA_SANITIZE)
      set(scale 4)
    elseif(CMAKE_CROSSCOMPILING_EMULATOR)
      set(scale 8)
    endif()
  endif()
  set(${var} ${scale} PARENT_SCOPE)
endfunction()

function(velmora_test_limits)
  velmora_test_time_scale(scale)
  get_property(tests DIRECTORY PROPERTY TESTS)
  set(rows ${ARGN})
  while(rows)
    list(POP_FRONT rows pattern seconds)
    if(NOT seconds MATCHES "^[0-9]+$")
      message(FATAL_ERROR "velmora_test_limits: '${pattern}' needs a whole number of seconds")
    endif()
    math(EXPR limit "${seconds} * ${scale}")
    foreach(t IN LISTS tests)
      if(t MATCHES "^(${pattern})$")
        set_tests_properties(${t} PROPERTIES TIMEOUT ${limit})
      endif()
    endforeach()
  endwhile()
  foreach(t IN LISTS tests)
    get_test_property(${t} TIMEOUT limit)
    if(NOT limit)
      message(FATAL_ERROR "velmora_test_limits: test '${t}' has no time limit")
    endif()
    if(VELMORA_SANITIZE)
      get_test_property(${t} ENVIRONMENT environment)
      if(NOT environment MATCHES "ASAN_OPTIONS=")
        set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT ${VELMORA_SANITIZER_ENV})
      endif()
    endif()
  endforeach()
endfunction()

# Time limits of ctest's tests. Each is written in the seconds an idle machine
# needs with room to spare; at ctest time they are stretched by the time scale
# (tests/support/time-scale: MORVANE_TEST_TIME_SCALE, or the load per core),
# which the tests also get in MORVANE_TEST_TIME_SCALE for their own waits, so
# that one factor sets every limit of a run.

# morvane_test_limit(<seconds> TESTS <name>...)
# morvane_test_limit(<seconds> LIST <variable>)
#   Gives the tests, or the tests a variable lists at ctest time (the list of
#   gtest_discover_tests), the limit of <seconds> times the time scale.
function(morvane_test_limit seconds kind)
  foreach(item ${ARGN})
    set_property(GLOBAL APPEND PROPERTY MORVANE_TEST_LIMITS "${kind}|${item}|${seconds}")
  endforeach()
endfunction()

# morvane_test_properties(<regex> <property> <value> [<property> <value>...])
#   Sets test properties, at ctest time, on every test whose name matches
#   <regex>, the tests gtest_discover_tests lists among them: which tests make
#   a state others start from (FIXTURES_SETUP, FIXTURES_REQUIRED), how long a
#   test takes (COST, so that ctest starts the long ones first on a machine
#   that has not run the tests before) and how many cores it keeps busy
#   (PROCESSORS).
function(morvane_test_properties regex)
  string(REPLACE ";" "|" pairs "${ARGN}")
  set_property(GLOBAL APPEND PROPERTY MORVANE_TEST_PROPERTIES "${regex}@${pairs}")
endfunction()

# Runs the lookup of a program that does not exist, in script mode:
#   cmake -DNORVALE_REQUIRE_TEST_PROGRAMS=ON|OFF -P find_test_program.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../NorvaleTestPrograms.cmake)
norvale_find_test_program(NORVALE_ABSENT_PROGRAM norvale-absent-interpreter "the absent interpreter's test")
message(STATUS "configure goes on without norvale-absent-interpreter")

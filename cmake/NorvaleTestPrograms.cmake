# Programs that tests run besides the ones this project builds (interpreters,
# tools). Without one, its tests are left out: a warning where a developer
# builds, a configure error where every test must run (the ci and asan
# presets), so a suite without them never passes as complete.
option(NORVALE_REQUIRE_TEST_PROGRAMS "A missing program that tests run fails the configure" OFF)

# norvale_find_test_program(VAR program "what runs without it")
function(norvale_find_test_program var program purpose)
  find_program(${var} NAMES ${program})
  if(${var})
    return()
  endif()
  set(text "${program} not found: ${purpose} cannot run (run scripts/bootstrap)")
  if(NORVALE_REQUIRE_TEST_PROGRAMS)
    message(FATAL_ERROR "${text}")
  else()
    message(WARNING "${text}; the test is skipped")
  endif()
endfunction()

# Helpers for the test, fuzz and benchmark targets of every layer.
include(GoogleTest)

# Every test executable of engine/, platform/ and hwencoder/; the
# sanitizer build builds this target.
add_custom_target(core_tests)
# Every test executable of recorder/; the thread sanitizer build builds it
# beside core_tests.
add_custom_target(recorder_tests)

# In the thread sanitizer build every test executable carries the options and
# the suppressions itself, so that processes a test starts with an environment
# of its own report the same way.
if(TREVALO_TSAN)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/tsan.supp)
  file(READ ${CMAKE_SOURCE_DIR}/tests/tsan.supp TREVALO_TSAN_SUPPRESSIONS)
  configure_file(${CMAKE_SOURCE_DIR}/tests/tsan_defaults.cpp.in
                 ${CMAKE_BINARY_DIR}/tsan_defaults.cpp @ONLY)
  add_library(trevalo_tsan_defaults OBJECT ${CMAKE_BINARY_DIR}/tsan_defaults.cpp)
endif()

# trevalo_add_test(<name> [SERIAL] LAYER <layer> SOURCES <files...> LIBS <targets...>)
# One executable per test file group, linking only what it needs; its tests
# carry the layer as their CTest label. SERIAL tests run alone: they record in
# real time and measure what they recorded.
function(trevalo_add_test name)
  cmake_parse_arguments(T "SERIAL" "LAYER" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  if(TREVALO_TSAN)
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:trevalo_tsan_defaults>)
  endif()
  set(serial FALSE)
  if(T_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS ${T_LAYER} RUN_SERIAL ${serial} DISCOVERY_TIMEOUT 60)
  if(T_LAYER MATCHES "^(engine|hwencoder|platform)$")
    add_dependencies(core_tests ${name})
  elseif(T_LAYER STREQUAL "recorder")
    add_dependencies(recorder_tests ${name})
  endif()
endfunction()

# trevalo_add_fuzzer(<name> SOURCES <files...> LIBS <targets...>)
# A libFuzzer target (TREVALO_FUZZ builds with clang only). CTest runs each for
# a few seconds as a smoke test; longer runs are made by hand.
function(trevalo_add_fuzzer name)
  if(NOT TREVALO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  add_dependencies(core_tests ${name})
  add_test(NAME ${name}_smoke COMMAND ${name} -max_total_time=10 -rss_limit_mb=4096)
  set_tests_properties(${name}_smoke PROPERTIES LABELS fuzz)
endfunction()

# Helpers for the test, fuzz and benchmark targets of every layer.
include(GoogleTest)

# Every test executable of engine/, platform/ and hwencoder/; the
# sanitizer build builds this target.
add_custom_target(core_tests)

# trevalo_add_test(<name> [SERIAL] LAYER <layer> SOURCES <files...> LIBS <targets...>)
# One executable per test file group, linking only what it needs; its tests
# carry the layer as their CTest label. SERIAL tests run alone: they record in
# real time and measure what they recorded.
function(trevalo_add_test name)
  cmake_parse_arguments(T "SERIAL" "LAYER" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  set(serial FALSE)
  if(T_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS ${T_LAYER} RUN_SERIAL ${serial} DISCOVERY_TIMEOUT 60)
  if(T_LAYER MATCHES "^(engine|hwencoder|platform)$")
    add_dependencies(core_tests ${name})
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

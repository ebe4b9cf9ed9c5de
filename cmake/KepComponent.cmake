# Components of the event library. Each one is a static library of its own so
# that tests link just what they exercise; kep_make_library() then gathers all
# of their objects into the one static library `kep` that the deliverables link.

set_property(GLOBAL PROPERTY KEP_COMPONENTS "")

# kep_component(<name> SOURCES <files...> [DEPS <targets...>])
function(kep_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  # The fuzzing build is a build of its own: every component carries the
  # fuzzer's coverage instrumentation there, so that a fuzz target is guided by
  # the code it exercises and not only by its own few lines.
  if(KEP_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  set_property(GLOBAL APPEND PROPERTY KEP_COMPONENTS ${name})
endfunction()

function(kep_make_library)
  get_property(components GLOBAL PROPERTY KEP_COMPONENTS)
  set(objects "")
  foreach(c IN LISTS components)
    list(APPEND objects $<TARGET_OBJECTS:${c}>)
  endforeach()
  add_library(kep STATIC ${objects})
  # Same include paths and outside libraries as the components together.
  foreach(c IN LISTS components)
    target_include_directories(kep PUBLIC $<TARGET_PROPERTY:${c},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_link_libraries(kep PUBLIC m)
endfunction()

# kep_test(<name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>])
# A GoogleTest program run through CTest. Tests are discovered at test time so
# that a test that forks or needs a display is never run during the build.
function(kep_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # The sanitizer build runs the heavy sweeps about three times slower, and a
  # busy host slows them as much again: the budget is for a hang, not for speed.
  if(KEP_SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kep_test_support GTest::gtest GTest::gtest_main)
  # Listing a sanitizer build's tests on a busy host can take far longer than
  # the default 5 s.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# kep_fuzzer(<name> SOURCES <files...> [LIBS <targets...>] [RUNS <n>] [SECONDS <s>]
#            [MAX_LEN <bytes>] [SEEDS <files...>] [SEED_LIBS <targets...>])
# A libFuzzer target (clang only, KEP_FUZZ=ON). CTest runs it under the label
# "fuzz" for RUNS inputs or SECONDS seconds, whichever ends first, so a machine
# with slow system calls fuzzes less instead of timing out; the aggregate target
# kep_fuzzers builds them all.
# SEEDS are the sources of a program <name>_seeds that writes the target's seed
# corpus (its fuzz_seeds()) into a fresh directory; the test "fuzz.<name>.seeds"
# runs it before every fuzz run, which starts from that corpus and adds what it
# finds to it, so each run starts from the same seeds.
if(KEP_FUZZ AND NOT TARGET kep_fuzzers)
  add_custom_target(kep_fuzzers)
  # Seed writers link the instrumented components but have a main of their own:
  # libFuzzer's runtime without its main supplies the coverage callbacks.
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.fuzzer_no_main-${CMAKE_SYSTEM_PROCESSOR}.a
    OUTPUT_VARIABLE KEP_FUZZER_NO_MAIN OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
function(kep_fuzzer name)
  if(NOT KEP_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "RUNS;SECONDS;MAX_LEN" "SOURCES;LIBS;SEEDS;SEED_LIBS" ${ARGN})
  if(NOT ARG_RUNS)
    set(ARG_RUNS 200000)
  endif()
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 120)
  endif()
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 4096)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  add_dependencies(kep_fuzzers ${name})
  set(corpus "")
  if(ARG_SEEDS)
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
    add_executable(${name}_seeds ${ARG_SEEDS} ${PROJECT_SOURCE_DIR}/tests/fuzz/fuzz_seed_main.cpp)
    target_include_directories(${name}_seeds PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz)
    target_link_libraries(${name}_seeds PRIVATE ${ARG_SEED_LIBS} ${KEP_FUZZER_NO_MAIN})
    add_dependencies(kep_fuzzers ${name}_seeds)
    add_test(NAME fuzz.${name}.seeds COMMAND ${name}_seeds ${corpus})
    set_tests_properties(fuzz.${name}.seeds PROPERTIES LABELS fuzz FIXTURES_SETUP ${name}.seeds)
  endif()
  add_test(NAME fuzz.${name} COMMAND ${name} -runs=${ARG_RUNS} -max_total_time=${ARG_SECONDS}
           -seed=1 -max_len=${ARG_MAX_LEN} ${corpus})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  if(ARG_SEEDS)
    set_tests_properties(fuzz.${name} PROPERTIES FIXTURES_REQUIRED ${name}.seeds)
  endif()
endfunction()

# Tube QA and HV map: the plain C++ core, and the Tcl commands in a real tclsh.
set(_pmtqa_tests ${CMAKE_CURRENT_LIST_DIR})

kep_test(pmtqa_core_test
  SOURCES
    ${_pmtqa_tests}/qa_fixture.cpp
    ${_pmtqa_tests}/qa_index_test.cpp
    ${_pmtqa_tests}/qa_analysis_test.cpp
    ${_pmtqa_tests}/qa_print_test.cpp
    ${_pmtqa_tests}/rich_hv_test.cpp
  LIBS kep_pmtqa)

# The test-only module that registers the QA commands, loaded by tclsh with `load`.
add_library(pmtqa_testpkg MODULE ${_pmtqa_tests}/qa_testpkg.cpp)
target_link_libraries(pmtqa_testpkg PRIVATE kep_pmtqa_tcl)
target_compile_definitions(pmtqa_testpkg PRIVATE USE_TCL_STUBS)
set_target_properties(pmtqa_testpkg PROPERTIES PREFIX "")

find_program(KEP_TCLSH NAMES tclsh8.6 tclsh REQUIRED)
kep_test(pmtqa_tcl_test
  SOURCES
    ${_pmtqa_tests}/qa_fixture.cpp
    ${_pmtqa_tests}/tclsh_run.cpp
    ${_pmtqa_tests}/qa_tcl_test.cpp
  LIBS kep_pmtqa)
add_dependencies(pmtqa_tcl_test pmtqa_testpkg)
target_compile_definitions(pmtqa_tcl_test PRIVATE
  PMTQA_TESTPKG="$<TARGET_FILE:pmtqa_testpkg>" TCLSH_PROGRAM="${KEP_TCLSH}")
if(KEP_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # tclsh is not instrumented: the sanitizer runtime is preloaded into it.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE _pmtqa_libasan OUTPUT_STRIP_TRAILING_WHITESPACE)
  target_compile_definitions(pmtqa_tcl_test PRIVATE PMTQA_PRELOAD="${_pmtqa_libasan}")
endif()

kep_fuzzer(fuzz_pmtqa SOURCES ${_pmtqa_tests}/fuzz_pmtqa.cpp LIBS kep_pmtqa RUNS 10000 MAX_LEN 40000
  SEEDS ${_pmtqa_tests}/fuzz_pmtqa_seeds.cpp ${_pmtqa_tests}/qa_fixture.cpp SEED_LIBS kep_test_support)

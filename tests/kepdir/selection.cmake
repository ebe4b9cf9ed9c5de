# The selection language: lexer, compiler tables, grammar, T-code and evaluator.
kep_test(test_selection
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_selection_lexer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_selection_compiler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_selection_grammar.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_selection_eval.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_selection_flat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_selection_nesting.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_selection_runs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_sql_tcode.cpp
  LIBS kep_selection)
kep_fuzzer(fuzz_selection SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_selection_fuzz.cpp LIBS kep_selection RUNS 200000
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/selection_fuzz_seeds.cpp)
# Nested selections end to end: the directory streams through the handle interface.
kep_test(test_selection_streams SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_selection_streams.cpp LIBS kep_gpack)

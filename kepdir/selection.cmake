# The selection language: lexer, grammar, compiler tables, T-code and evaluator.
find_package(BISON 3.0 REQUIRED)
# The grammar declares the conflicts it expects; any other conflict fails the build.
BISON_TARGET(KepLang ${CMAKE_CURRENT_LIST_DIR}/KepLang.y ${CMAKE_CURRENT_BINARY_DIR}/KepLang.tab.cpp)
kep_component(kep_selection
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/KepTable.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KepStorage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KepPrint.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KepErrors.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KepSqlTypeRules.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KepSqlRuns.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KepLex.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KepCompiler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KepSql.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KepSqlEval.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KepSqlPlan.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KepSqlFlat.cpp
    ${BISON_KepLang_OUTPUTS})
# Return codes by name (a header only: no link to the stream library).
target_include_directories(kep_selection PRIVATE ${CMAKE_SOURCE_DIR}/streamlib)
# The generated parser keeps a label that its stack growth (ours) never jumps to.
set_source_files_properties(${BISON_KepLang_OUTPUTS} PROPERTIES COMPILE_OPTIONS "-Wno-unused-label")

# Compiling and evaluating selections, against a hand-written predicate and,
# where its library is installed, SQLite over the same rows.
kep_bench(bench_selection SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_selection.cpp LIBS kep_selection)
find_package(SQLite3 QUIET)
if(SQLite3_FOUND)
  target_link_libraries(bench_selection PRIVATE SQLite::SQLite3)
  target_compile_definitions(bench_selection PRIVATE KEP_BENCH_SQLITE)
endif()

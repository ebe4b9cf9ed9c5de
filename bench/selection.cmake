# Compiling and evaluating selections, against SQLite over the same rows and a
# hand-written predicate. SQLite is the anchor: without it there is no benchmark.
find_package(SQLite3 QUIET)
if(SQLite3_FOUND)
  kep_bench(bench_selection SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_selection.cpp LIBS kep_selection SQLite::SQLite3)
else()
  message(STATUS "SQLite3 not found: bench_selection is not built")
endif()

# Tube index build against a plain read of the same database, and evpmtinfo of one tube.
find_library(KEP_TCL_LIBRARY NAMES tcl8.6 tcl REQUIRED)
kep_bench(bench_pmtqa SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_pmtqa.cpp LIBS kep_pmtqa ${KEP_TCL_LIBRARY})
target_include_directories(bench_pmtqa PRIVATE ${KEP_TCL_INCLUDE_DIR})
target_compile_definitions(bench_pmtqa PRIVATE PMTQA_TESTPKG="$<TARGET_FILE:pmtqa_testpkg>")
add_dependencies(bench_pmtqa pmtqa_testpkg)

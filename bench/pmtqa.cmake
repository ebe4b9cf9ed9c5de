# Tube index build against read(2) of the same database writing the same cache,
# and evpmtinfo of one tube against the same lookups called directly.
find_library(KEP_TCL_LIBRARY NAMES tcl8.6 tcl REQUIRED)
kep_bench(bench_pmtqa SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_pmtqa.cpp ${CMAKE_CURRENT_LIST_DIR}/bench_pmtqa_stubs.cpp
          LIBS kep_pmtqa_tcl ${KEP_TCL_LIBRARY})
target_include_directories(bench_pmtqa PRIVATE ${KEP_TCL_INCLUDE_DIR})

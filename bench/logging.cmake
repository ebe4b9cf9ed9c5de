# Logging throughput against write(2) of the same bytes.
kep_bench(bench_logging SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_logging.cpp LIBS kep_logging kep_memstream)

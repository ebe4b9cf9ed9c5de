# Logging throughput against write(2) of the same bytes, with file rotation.
kep_bench(bench_logging SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_logging.cpp LIBS kep_logging kep_memstream)
# Counts the file streams' free-space queries.
target_link_options(bench_logging PRIVATE -Wl,--wrap=fstatvfs)

# Records through the shared-memory ring against a pipe, and the memory-block
# stream against memcpy.
kep_bench(bench_ring SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_ring.cpp LIBS kep_memstream)

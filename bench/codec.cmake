# Column codecs against a byte-reversing loop over the same table, results compared.
kep_bench(bench_codec SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_codec.cpp LIBS kep_codec)

# DST read-back against read(2) in 32 KiB blocks with a plain object walk over the same file, records compared.
kep_bench(bench_dstread SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_dstread.cpp LIBS kep_dstread)

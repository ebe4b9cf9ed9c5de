# Event directory walks through PublicED against read(2) and a raw parse of the same index files.
kep_bench(bench_publiced SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_publiced.cpp LIBS kep_eventdir)

# Events through the file stream against raw system calls and stdio.
kep_bench(bench_filestream SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_filestream.cpp LIBS kep_stream)
# Counts the stream's free-space queries.
target_link_options(bench_filestream PRIVATE -Wl,--wrap=fstatvfs)

# Raw event reader against plain read(2)/lseek(2) with a hand-written decoder over the same file, FED blocks compared.
kep_bench(bench_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_reader.cpp LIBS kep_reader)
target_compile_definitions(bench_reader PRIVATE KEP_MAKE_SAMPLE="$<TARGET_FILE:make_sample>")
add_dependencies(bench_reader make_sample)

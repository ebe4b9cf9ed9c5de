# kep_bench(<name> SOURCES <files...> [LIBS <targets...>])
# A Google Benchmark program; not run by CTest (speed is measured, never asserted).
find_package(benchmark REQUIRED)
function(kep_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# Synthetic raw event files for the demo and the benchmarks.
add_executable(make_sample ${CMAKE_CURRENT_LIST_DIR}/make_sample.cpp)
target_link_libraries(make_sample PRIVATE kep_reader)

# Interim demo: a sample table packed and read back in every coding and target.
add_executable(codec_demo ${CMAKE_CURRENT_LIST_DIR}/codec_demo.cpp)
target_link_libraries(codec_demo PRIVATE kep_codec)

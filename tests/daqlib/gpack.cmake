# The handle interface and the DST read-back.
kep_test(test_gpack_dispatch SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gpack_dispatch.cpp LIBS kep_gpack)
kep_test(test_gpack_streams SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gpack_streams.cpp LIBS kep_gpack)
kep_test(test_dstread SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dstread.cpp LIBS kep_dstread)

# A C client of the public headers, compiled as C and linked with the C++ library.
add_executable(test_gpack_c ${CMAKE_CURRENT_LIST_DIR}/test_gpack_c.c)
target_link_libraries(test_gpack_c PRIVATE kep_dstread)
set_target_properties(test_gpack_c PROPERTIES LINKER_LANGUAGE CXX C_STANDARD 11 C_EXTENSIONS OFF)
target_compile_options(test_gpack_c PRIVATE -Werror=implicit-function-declaration)
add_test(NAME test_gpack_c COMMAND test_gpack_c)

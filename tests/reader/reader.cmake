# Tests of the raw event reader and of reduced event files.
set(kep_reader_test_dir ${CMAKE_CURRENT_LIST_DIR})
kep_test(test_kepp
  SOURCES
    ${kep_reader_test_dir}/test_kepp_decode.cpp
    ${kep_reader_test_dir}/test_kepp_damage.cpp
    ${kep_reader_test_dir}/test_kepp_file.cpp
    ${kep_reader_test_dir}/test_kepp_goto.cpp
    ${kep_reader_test_dir}/test_kepp_dump.cpp
  LIBS kep_reader)
set_property(TARGET test_kepp APPEND PROPERTY INCLUDE_DIRECTORIES ${kep_reader_test_dir})

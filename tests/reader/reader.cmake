# Tests of the raw event reader and of reduced event files.
set(kep_reader_test_dir ${CMAKE_CURRENT_LIST_DIR})
kep_test(test_kepp
  SOURCES
    ${kep_reader_test_dir}/test_kepp_decode.cpp
    ${kep_reader_test_dir}/test_kepp_damage.cpp
    ${kep_reader_test_dir}/test_kepp_file.cpp
    ${kep_reader_test_dir}/test_kepp_goto.cpp
    ${kep_reader_test_dir}/test_kepp_dump.cpp
    ${kep_reader_test_dir}/test_kepp_host_order.cpp
  LIBS kep_reader)
set_property(TARGET test_kepp APPEND PROPERTY INCLUDE_DIRECTORIES ${kep_reader_test_dir})

# The sample writer of tools/, checked by reading its files back.
if(TARGET make_sample)
  kep_test(test_make_sample SOURCES ${kep_reader_test_dir}/test_make_sample.cpp LIBS kep_reader)
  set_property(TARGET test_make_sample APPEND PROPERTY INCLUDE_DIRECTORIES ${kep_reader_test_dir})
  target_compile_definitions(test_make_sample PRIVATE KEP_MAKE_SAMPLE="$<TARGET_FILE:make_sample>")
  add_dependencies(test_make_sample make_sample)
endif()

# DST files, written through the handle interface and read through the read-back.
if(TARGET kep_test_rawevent_dst AND KEP_READER_DST AND TARGET kep_dstread)
  kep_test(test_kepp_dst SOURCES ${kep_reader_test_dir}/test_kepp_dst.cpp LIBS kep_reader kep_test_rawevent_dst)
  set_property(TARGET test_kepp_dst APPEND PROPERTY INCLUDE_DIRECTORIES ${kep_reader_test_dir})
endif()

# Decoding files of any content (clang builds with KEP_FUZZ=ON).
kep_fuzzer(fuzz_kepp SOURCES ${kep_reader_test_dir}/fuzz_kepp.cpp LIBS kep_reader RUNS 30000
  SEEDS ${kep_reader_test_dir}/fuzz_kepp_seeds.cpp SEED_LIBS kep_test_support)

# The stream base with its event object format, and the file stream.
kep_test(test_datastream SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_datastream.cpp LIBS kep_stream)
kep_test(test_filestream SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filestream.cpp LIBS kep_stream)
kep_test(test_filestream_events SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filestream_events.cpp LIBS kep_stream)
kep_fuzzer(fuzz_datastream SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_datastream_fuzz.cpp LIBS kep_stream RUNS 200000
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/datastream_fuzz_seeds.cpp SEED_LIBS kep_stream)
kep_test(test_filestream_faults SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filestream_faults.cpp LIBS kep_stream)
kep_test(test_filestream_refusals SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filestream_refusals.cpp LIBS kep_stream)
kep_test(test_filestream_model SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filestream_model.cpp LIBS kep_stream)

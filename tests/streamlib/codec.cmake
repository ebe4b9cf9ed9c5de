# Descriptor parser and column codecs.
kep_test(test_tabledef SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tabledef.cpp LIBS kep_codec)
kep_test(test_cnp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cnp.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_cnp_decode.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_cnp_roundtrip.cpp
  LIBS kep_codec)
kep_fuzzer(fuzz_cnp SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_cnp.cpp LIBS kep_codec RUNS 300000
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz_cnp_seeds.cpp SEED_LIBS kep_codec)

kep_test(test_export SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_export.cpp LIBS kep_export)

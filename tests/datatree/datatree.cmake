kep_test(test_datatree SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_datatree.cpp LIBS kep_datatree)

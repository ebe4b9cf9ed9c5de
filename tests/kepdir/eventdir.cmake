kep_test(test_kepstream SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_kepstream.cpp LIBS kep_eventdir)
kep_test(test_publiced SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_publiced.cpp LIBS kep_eventdir kep_gpack)
kep_test(test_index_read_faults SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_index_read_faults.cpp LIBS kep_eventdir)
kep_test(test_index_reopen SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_index_reopen.cpp LIBS kep_eventdir)

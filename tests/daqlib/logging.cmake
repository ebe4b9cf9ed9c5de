# The event copier, the logging functions and the ring functions. Tests that
# touch event-manager partitions run in IPC namespaces of their own.
kep_test(test_dalogstream SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dalogstream.cpp LIBS kep_dalog kep_stream)
kep_test(test_logging
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_logging.cpp ${CMAKE_CURRENT_LIST_DIR}/logging_c_client.c
  LIBS kep_logging kep_emg)
kep_test(test_ringfuncs SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ringfuncs.cpp LIBS kep_logging)
# Every file-system call of a logging session failed in turn.
kep_test(test_logging_faults SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_logging_faults.cpp LIBS kep_logging kep_emg)
# Events of several "DEVT" records: all of an event's records reach the
# consumer processes, or none.
kep_test(test_logging_feed SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_logging_feed.cpp LIBS kep_logging kep_emg)

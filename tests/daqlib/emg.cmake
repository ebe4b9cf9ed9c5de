# Event manager: every test runs in a private IPC namespace of its own.
kep_test(test_emg_partition SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_emg_partition.cpp LIBS kep_emg)
kep_test(test_emg_flow SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_emg_flow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_emg_c_api.c LIBS kep_emg)
kep_test(test_emg_processes SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_emg_processes.cpp LIBS kep_emg
  TIMEOUT 600)
kep_test(test_emg_signals SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_emg_signals.cpp LIBS kep_emg)
kep_test(test_emg_first_wait SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_emg_first_wait.cpp LIBS kep_emg
  TIMEOUT 1200)
# Semaphore operations made to fail through the event manager's test hook.
kep_test(test_emg_sem_faults SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_emg_sem_faults.cpp LIBS kep_emg)

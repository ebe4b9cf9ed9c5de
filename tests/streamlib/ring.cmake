# The shared-memory ring, within one process and between forked processes.
kep_test(test_ring
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ring.cpp ${CMAKE_CURRENT_LIST_DIR}/test_ring_namespace.cpp
  LIBS kep_ring TIMEOUT 120)
kep_test(test_ring_processes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ring_processes.cpp ${CMAKE_CURRENT_LIST_DIR}/test_ring_namespace.cpp
  LIBS kep_ring TIMEOUT 120)
kep_test(test_ring_first_wait
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ring_first_wait.cpp ${CMAKE_CURRENT_LIST_DIR}/test_ring_namespace.cpp
  LIBS kep_ring TIMEOUT 300)

# The in-memory streams.
kep_test(test_recordstream SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recordstream.cpp LIBS kep_memstream)
kep_test(test_ramstream SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ramstream.cpp LIBS kep_memstream)
kep_test(test_shmstream
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_shmstream.cpp ${CMAKE_CURRENT_LIST_DIR}/test_ring_namespace.cpp
  LIBS kep_memstream TIMEOUT 120)

# The header of the held sleeps stands on its own.
add_library(held_sleep_alone OBJECT ${CMAKE_CURRENT_LIST_DIR}/held_sleep_alone.cpp)
target_include_directories(held_sleep_alone PRIVATE ${CMAKE_SOURCE_DIR}/streamlib)

# When a ring waiter spins before it sleeps.
kep_test(test_ring_spin SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ring_spin.cpp LIBS kep_ring)

# Shared-memory event manager: partitions, producer and consumers.
kep_component(kep_emg
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/emgb.cpp ${CMAKE_CURRENT_LIST_DIR}/emgsp.cpp
          ${CMAKE_CURRENT_LIST_DIR}/emgep.cpp ${CMAKE_CURRENT_LIST_DIR}/emgsc.cpp
          ${CMAKE_CURRENT_LIST_DIR}/emgec.cpp
  DEPS kep_export)

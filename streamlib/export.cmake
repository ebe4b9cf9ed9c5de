# Byte-order helpers and the fixed-byte-order field types every layer uses.
kep_component(kep_export SOURCES ${CMAKE_CURRENT_LIST_DIR}/export.cpp)

# The handle interface over every stream kind, and the DST read-back built on it.
kep_component(kep_gpack
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gpack.cpp
  DEPS kep_stream kep_memstream kep_ring kep_eventdir kep_export)
kep_component(kep_dstread
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/l4aAuxdsk.cpp
  DEPS kep_gpack)

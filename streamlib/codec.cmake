# Table format descriptors and the column codecs of the event streams.
kep_component(kep_codec
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tabledef.cpp ${CMAKE_CURRENT_LIST_DIR}/cnp.cpp
  DEPS kep_export)

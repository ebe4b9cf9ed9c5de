# The abstract event stream with its event object format, and the file stream.
kep_component(kep_stream
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/datastream.cpp ${CMAKE_CURRENT_LIST_DIR}/filestream.cpp
          ${CMAKE_CURRENT_LIST_DIR}/filecalls.cpp
  DEPS kep_codec kep_export)

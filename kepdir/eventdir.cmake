# The event directory streams: per-run index files, the run catalogue walk.
kep_component(kep_eventdir
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kepstream.cpp ${CMAKE_CURRENT_LIST_DIR}/PublicED.cpp
          ${CMAKE_CURRENT_LIST_DIR}/indexformat.cpp ${CMAKE_CURRENT_LIST_DIR}/runwalk.cpp
          ${CMAKE_CURRENT_LIST_DIR}/selectionshape.cpp
  DEPS kep_stream kep_selection kep_datatree kep_export)

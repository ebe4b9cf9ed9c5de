# The event copier of the data logger.
kep_component(kep_dalog
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dalogstream.cpp
  DEPS kep_stream kep_datatree kep_emg kep_export)
# The logging functions and the shared-memory ring functions, with the
# process-wide objects they share.
kep_component(kep_logging
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/logobjects.cpp ${CMAKE_CURRENT_LIST_DIR}/l4alog.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ringfuncs.cpp
  DEPS kep_dalog kep_eventdir kep_ring kep_datatree)

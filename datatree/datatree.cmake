# The directory tree of logged data and the per-run file numbering.
kep_component(kep_datatree SOURCES ${CMAKE_CURRENT_LIST_DIR}/datatree.cpp DEPS kep_export)

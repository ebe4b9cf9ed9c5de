# The shared-memory ring of length-prefixed records (no stream dependency).
kep_component(kep_ring SOURCES ${CMAKE_CURRENT_LIST_DIR}/ringbase.cpp)

# The shared-memory ring of length-prefixed records (no stream dependency).
kep_component(kep_ring SOURCES ${CMAKE_CURRENT_LIST_DIR}/ringbase.cpp)

# The in-memory streams: record streams over memory blocks and over the ring.
kep_component(kep_memstream
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recordstream.cpp ${CMAKE_CURRENT_LIST_DIR}/ramstream.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shmstream.cpp
  DEPS kep_stream kep_ring)

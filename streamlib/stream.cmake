# The abstract event stream with its event object format, and the file stream.
kep_component(kep_stream
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/datastream.cpp ${CMAKE_CURRENT_LIST_DIR}/filestream.cpp
          ${CMAKE_CURRENT_LIST_DIR}/filecalls.cpp
  DEPS kep_codec kep_export)
# The library is built position-independent (librichview.so takes it in), yet
# nothing interposes its functions: let the small ones (byte order of a word,
# marking the buffer changed) be inlined where the event format calls them.
target_compile_options(kep_stream PRIVATE -fno-semantic-interposition)

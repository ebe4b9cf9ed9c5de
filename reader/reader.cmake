# Raw event reader `kepp` and reduced event files.
# DST files are read through the DST read-back of daqlib/ (component kep_dstread).
# KEP_READER_DST=OFF, or a tree without the read-back, builds the reader without
# it: DST files then fail to open, raw files are read as usual.
option(KEP_READER_DST "Read DST files through the DST read-back" ON)

set(kep_reader_dir ${CMAKE_CURRENT_LIST_DIR})
set(kep_reader_sources
  ${kep_reader_dir}/kepp_rawfile.cpp
  ${kep_reader_dir}/kepp_state.cpp
  ${kep_reader_dir}/kepp_file.cpp
  ${kep_reader_dir}/kepp_event.cpp
  ${kep_reader_dir}/kepp_goto.cpp
  ${kep_reader_dir}/kepp_dump.cpp)
set(kep_reader_deps kep_export)
if(KEP_READER_DST AND TARGET kep_dstread)
  list(APPEND kep_reader_sources ${kep_reader_dir}/kepp_dst.cpp)
  list(APPEND kep_reader_deps kep_dstread)
else()
  list(APPEND kep_reader_sources ${kep_reader_dir}/kepp_dst_off.cpp)
endif()

kep_component(kep_reader SOURCES ${kep_reader_sources} DEPS ${kep_reader_deps})

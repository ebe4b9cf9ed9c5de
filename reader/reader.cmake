# Raw event reader `kepp` and reduced event files.
# DST files are read through the DST read-back of daqlib/; while that is not part
# of the build, KEP_READER_DST=OFF builds the reader without it (DST files then
# fail to open, raw files are read as usual).
option(KEP_READER_DST "Read DST files through the DST read-back" OFF)

set(kep_reader_dir ${CMAKE_CURRENT_LIST_DIR})
set(kep_reader_sources
  ${kep_reader_dir}/kepp_rawfile.cpp
  ${kep_reader_dir}/kepp_state.cpp
  ${kep_reader_dir}/kepp_file.cpp
  ${kep_reader_dir}/kepp_event.cpp
  ${kep_reader_dir}/kepp_goto.cpp
  ${kep_reader_dir}/kepp_dump.cpp)
if(KEP_READER_DST)
  list(APPEND kep_reader_sources ${kep_reader_dir}/kepp_dst.cpp)
else()
  list(APPEND kep_reader_sources ${kep_reader_dir}/kepp_dst_off.cpp)
endif()

kep_component(kep_reader SOURCES ${kep_reader_sources} DEPS kep_export)
target_include_directories(kep_reader PRIVATE ${CMAKE_SOURCE_DIR}/daqlib)

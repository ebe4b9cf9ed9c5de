# richview: the RICH display package "Kep" 1.0, a shared library that a Tcl
# interpreter loads with `load`. It calls Tcl only through the stubs table, so
# it binds to the Tcl library of the process that loads it and links none
# itself. The whole event library is linked in and exported with it.
find_path(KEP_RICH_TCL_INCLUDE_DIR tcl.h PATHS /usr/include/tcl8.6 PATH_SUFFIXES tcl8.6 REQUIRED)
find_library(KEP_RICH_TCL_STUB_LIBRARY NAMES tclstub8.6 tclstub REQUIRED)

# The counting loop of evscan, a library of its own so that its test can
# compare the wide path with the plain one directly.
add_library(kep_rich_count STATIC ${CMAKE_CURRENT_LIST_DIR}/rich_count.cpp)
target_include_directories(kep_rich_count PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${KEP_RICH_TCL_INCLUDE_DIR}
  $<TARGET_PROPERTY:kep,INTERFACE_INCLUDE_DIRECTORIES>)

# The display helpers shared with the outer-tracker package (display/) are
# compiled in here, for the stubs table.
add_library(richview SHARED
  ${KEP_DISPLAY_TCL_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/rich_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rich_util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rich_maps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rich_hot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rich_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rich_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rich_plot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rich_scanplot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rich_statl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rich_init.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rich_logging.cpp)
target_include_directories(richview PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${KEP_DISPLAY_TCL_DIR} ${KEP_RICH_TCL_INCLUDE_DIR})
target_compile_definitions(richview PRIVATE USE_TCL_STUBS)
target_link_options(richview PRIVATE -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/richview.map)
set_property(TARGET richview APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/richview.map)
target_link_libraries(richview PRIVATE
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,kep>"
  kep_rich_count kep_pmtqa_tcl kep_pmtqa
  ${KEP_RICH_TCL_STUB_LIBRARY} m)
if(NOT KEP_SANITIZE)
  # Every reference is resolved inside the library or by the runtime, except
  # Tcl's, which go through the stubs table.
  target_link_options(richview PRIVATE -Wl,--no-undefined)
endif()

# otrview: the outer-tracker display program (a Tk shell with BLT and the
# package "Kep" built in).
find_package(TCL REQUIRED)   # TCL_INCLUDE_PATH, TK_INCLUDE_PATH, TCL_LIBRARY, TK_LIBRARY
find_package(X11 REQUIRED)
find_library(KEP_BLT_STATIC NAMES libBLT25.a libBLT.a REQUIRED)

# The package on its own, so that tests can run its commands in a plain interpreter.
# It is given the reader by whoever links it: the tests the reader component,
# otrview the whole library `kep`.
add_library(kep_otr STATIC
  ${CMAKE_CURRENT_LIST_DIR}/otrs_state.cpp
  ${KEP_DISPLAY_TCL_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/otrs_util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/otrs_init.cpp
  ${CMAKE_CURRENT_LIST_DIR}/otrs_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/otrs_count.cpp
  ${CMAKE_CURRENT_LIST_DIR}/otrs_scan.cpp)
target_include_directories(kep_otr PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${KEP_DISPLAY_TCL_DIR} ${TCL_INCLUDE_PATH}
  $<TARGET_PROPERTY:kep_reader,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(kep_otr PUBLIC ${TCL_LIBRARY})

# The program: the whole event library linked in statically (with its start-up
# objects, which the display itself never references) and not exported: an
# executable exports nothing unless asked to.
add_executable(otrview ${CMAKE_CURRENT_LIST_DIR}/otrview.cpp)
target_include_directories(otrview PRIVATE ${TK_INCLUDE_PATH})
target_link_libraries(otrview PRIVATE kep_otr "$<LINK_LIBRARY:WHOLE_ARCHIVE,kep>" ${KEP_BLT_STATIC}
  ${TK_LIBRARY} ${TCL_LIBRARY} ${X11_LIBRARIES} m)

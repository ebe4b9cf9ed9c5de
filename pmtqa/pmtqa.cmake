# Tube quality assurance and the RICH HV map, parts of the richview package.
# kep_pmtqa is plain C++; kep_pmtqa_tcl adds the Tcl layer, which calls Tcl only
# through the stubs table so that the package binds to the loading interpreter.
kep_component(kep_pmtqa
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/qa_database.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qa_norm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qapmt.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qa_analysis.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qa_print.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text_lines.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rich_hv.cpp)
# The record layout states its byte order with the library's vocabulary (header only).
target_include_directories(kep_pmtqa PUBLIC ${CMAKE_SOURCE_DIR}/streamlib)

find_path(KEP_TCL_INCLUDE_DIR tcl.h PATHS /usr/include/tcl8.6 PATH_SUFFIXES tcl8.6 REQUIRED)
find_library(KEP_TCL_STUB_LIBRARY NAMES tclstub8.6 tclstub REQUIRED)

kep_component(kep_pmtqa_tcl
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/qa_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qa_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rich_hv_tcl.cpp
  DEPS kep_pmtqa ${KEP_TCL_STUB_LIBRARY})
target_include_directories(kep_pmtqa_tcl PUBLIC ${KEP_TCL_INCLUDE_DIR})
target_compile_definitions(kep_pmtqa_tcl PRIVATE USE_TCL_STUBS)

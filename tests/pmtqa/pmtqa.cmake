# Tube QA and HV map: the plain C++ core, and the Tcl commands in a real tclsh.
set(_pmtqa_tests ${CMAKE_CURRENT_LIST_DIR})

kep_test(pmtqa_core_test
  SOURCES
    ${_pmtqa_tests}/qa_fixture.cpp
    ${_pmtqa_tests}/qa_index_test.cpp
    ${_pmtqa_tests}/qa_analysis_test.cpp
    ${_pmtqa_tests}/qa_print_test.cpp
    ${_pmtqa_tests}/rich_hv_test.cpp
  LIBS kep_pmtqa)

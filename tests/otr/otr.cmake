# Tests of the outer-tracker package and of otrview.
set(kep_otr_test_dir ${CMAKE_CURRENT_LIST_DIR})
if(TARGET kep_otr)
  # The package in a plain interpreter: recording canvases, no X.
  kep_test(test_otr_package
    SOURCES ${kep_otr_test_dir}/test_otr_files.cpp ${kep_otr_test_dir}/test_otr_scan.cpp
    LIBS kep_otr kep_reader)
endif()

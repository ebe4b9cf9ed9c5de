# Tests of the outer-tracker package and of otrview.
set(kep_otr_test_dir ${CMAKE_CURRENT_LIST_DIR})
if(TARGET kep_otr)
  # The package in a plain interpreter: recording canvases, no X.
  kep_test(test_otr_package
    SOURCES ${kep_otr_test_dir}/test_otr_files.cpp ${kep_otr_test_dir}/test_otr_scan.cpp
    LIBS kep_otr kep_reader)
endif()

if(TARGET otrview)
  # otrview itself on an X display (DISPLAY, or a private Xvfb).
  # A test runs otrview again and again: on a busy host under the sanitizers
  # that takes minutes.
  kep_test(test_otrview
    SOURCES ${kep_otr_test_dir}/test_otrview.cpp ${kep_otr_test_dir}/otrview_runner.cpp
    TIMEOUT 900)
  target_compile_definitions(test_otrview PRIVATE
    KEP_OTRVIEW="$<TARGET_FILE:otrview>"
    KEP_MAKE_SAMPLE="$<TARGET_FILE:make_sample>"
    KEP_EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples")
  add_dependencies(test_otrview otrview make_sample)
  if(TARGET kep_test_rawevent_dst AND KEP_READER_DST)
    target_link_libraries(test_otrview PRIVATE kep_test_rawevent_dst)
    target_compile_definitions(test_otrview PRIVATE KEP_HAVE_DST_FIXTURES)
  endif()
endif()

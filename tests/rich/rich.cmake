# Tests of the RICH package: the built richview library loaded into a real
# tclsh8.6 with `load`, drawing on Tk canvases of an X display (DISPLAY, or a
# private Xvfb started by the test program).
if(TARGET richview)
  find_program(KEP_RICH_TCLSH NAMES tclsh8.6 tclsh REQUIRED)
  set(_rich_tests ${CMAKE_CURRENT_LIST_DIR})
  kep_test(test_richview
    SOURCES
      ${_rich_tests}/rich_run.cpp
      ${_rich_tests}/rich_fixture.cpp
      ${_rich_tests}/test_rich_maps.cpp
      ${_rich_tests}/test_rich_hot.cpp
      ${_rich_tests}/test_rich_scan.cpp
      ${_rich_tests}/test_rich_count.cpp
      ${_rich_tests}/test_rich_files.cpp
      ${_rich_tests}/test_rich_plot.cpp
      ${_rich_tests}/test_rich_scanplot.cpp
      ${_rich_tests}/test_rich_statl.cpp
      ${_rich_tests}/test_rich_package.cpp
    # A test runs up to seventeen tclsh: on a busy host under the sanitizers
    # that takes minutes.
    TIMEOUT 900)
  add_dependencies(test_richview richview)
  target_link_libraries(test_richview PRIVATE kep_rich_count ${CMAKE_DL_LIBS})
  # The library is only loaded, never linked: its byte-order header on its own.
  target_include_directories(test_richview PRIVATE ${CMAKE_SOURCE_DIR}/streamlib)
  target_compile_definitions(test_richview PRIVATE
    RICHVIEW_LIB="$<TARGET_FILE:richview>"
    RICH_EXAMPLES="${CMAKE_SOURCE_DIR}/examples"
    TCLSH_PROGRAM="${KEP_RICH_TCLSH}")
  if(KEP_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # tclsh is not instrumented: the sanitizer runtime is preloaded into it.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE _rich_libasan OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_compile_definitions(test_richview PRIVATE RICH_PRELOAD="${_rich_libasan}")
  endif()
endif()

# The outer-tracker package with Tk: evscan against read(2), evscanplot against a plain Tcl loop.
if(TARGET kep_otr)
  kep_bench(bench_otr SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_otr.cpp LIBS kep_otr kep_reader kep_test_support ${TK_LIBRARY})
  target_include_directories(bench_otr PRIVATE ${TK_INCLUDE_PATH})
# kep_test_support: the X display of the tests (DISPLAY, or a private Xvfb).
  target_compile_definitions(bench_otr PRIVATE KEP_MAKE_SAMPLE="$<TARGET_FILE:make_sample>")
  add_dependencies(bench_otr make_sample)
endif()

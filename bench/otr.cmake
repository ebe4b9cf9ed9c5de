# The outer-tracker package: evscan against read(2), evscanplot (Tk, needs
# DISPLAY) against a plain Tcl loop creating the same rectangles.
if(TARGET kep_otr)
  kep_bench(bench_otr SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_otr.cpp LIBS kep_otr kep_reader ${TK_LIBRARY})
  target_include_directories(bench_otr PRIVATE ${TK_INCLUDE_PATH})
  target_compile_definitions(bench_otr PRIVATE KEP_MAKE_SAMPLE="$<TARGET_FILE:make_sample>")
  add_dependencies(bench_otr make_sample)
endif()

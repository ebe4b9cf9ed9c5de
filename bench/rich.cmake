# The RICH package, loaded with `load`: evscan against read(2); evinit, evplot
# and evscanplot (Tk, need DISPLAY) against a plain Tcl loop creating the same
# items. Linked to richview as well, so that the scan's counters can be checked.
if(TARGET richview AND TARGET kep_otr)
  kep_bench(bench_rich SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_rich.cpp LIBS richview ${TK_LIBRARY} ${TCL_LIBRARY})
  target_include_directories(bench_rich PRIVATE ${CMAKE_SOURCE_DIR}/rich ${TCL_INCLUDE_PATH} ${TK_INCLUDE_PATH}
    $<TARGET_PROPERTY:kep_reader,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(bench_rich PRIVATE KEP_MAKE_SAMPLE="$<TARGET_FILE:make_sample>"
    RICHVIEW_LIB="$<TARGET_FILE:richview>" RICH_EXAMPLES="${CMAKE_SOURCE_DIR}/examples")
  add_dependencies(bench_rich make_sample)
endif()

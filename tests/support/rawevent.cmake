# DST fixtures need the handle interface: a library of their own, so that the
# plain test support stays free of the event library.
if(TARGET kep_gpack)
  add_library(kep_test_rawevent_dst STATIC ${CMAKE_CURRENT_LIST_DIR}/rawevent_dst/rawevent_dst.cpp)
  target_include_directories(kep_test_rawevent_dst PUBLIC ${CMAKE_CURRENT_LIST_DIR}/rawevent_dst)
  target_link_libraries(kep_test_rawevent_dst PUBLIC kep_test_support kep_gpack)
endif()

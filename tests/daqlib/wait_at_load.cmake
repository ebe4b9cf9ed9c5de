# Waits made from a global object's constructor, before the libraries' own
# static initialisers have run: a program that makes one, and its test.
add_executable(wait_at_load ${CMAKE_CURRENT_LIST_DIR}/wait_at_load.cpp)
target_link_libraries(wait_at_load PRIVATE kep_logging kep_emg)
kep_test(test_wait_at_load SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_wait_at_load.cpp LIBS kep_ring kep_emg)
target_compile_definitions(test_wait_at_load PRIVATE KEP_WAIT_AT_LOAD="$<TARGET_FILE:wait_at_load>")
add_dependencies(test_wait_at_load wait_at_load)

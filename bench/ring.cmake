# Records through the shared-memory ring against a pipe, and the memory-block
# stream against memcpy.
kep_bench(bench_ring SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_ring.cpp LIBS kep_memstream)
# Counts the ring's system calls per record in both processes.
target_link_options(bench_ring PRIVATE
  -Wl,--wrap=sigprocmask,--wrap=semop,--wrap=semctl,--wrap=sigpending,--wrap=sigaction)

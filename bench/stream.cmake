# Events through the file stream against stdio and an HDF5 packet table.
# HDF5 (the C library and its high-level packet tables) serves only as an anchor here.
find_package(HDF5 REQUIRED COMPONENTS C HL)
kep_bench(bench_filestream SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_filestream.cpp
          LIBS kep_gpack kep_stream hdf5::hdf5_hl hdf5::hdf5)
# Counts the system calls of the stream: every C library call it makes that enters the kernel.
target_link_options(bench_filestream PRIVATE
  -Wl,--wrap=pwrite,--wrap=pwritev,--wrap=pread,--wrap=fstat,--wrap=stat,--wrap=ftruncate,--wrap=close
  -Wl,--wrap=statvfs,--wrap=fstatvfs,--wrap=getcwd,--wrap=open,--wrap=fcntl)

# What `cmake --install` puts under the prefix:
#   include/kep/            the public C headers and the headers they include
#   lib/libkep.a            the event library
#   lib/cmake/kep/          kepConfig.cmake (imported target kep::kep) and its version file
#   lib/pkgconfig/kep.pc    for C clients built with pkg-config
#   lib/tcltk/kep1.0/       librichview.so and pkgIndex.tcl, so that `package require Kep`
#                           finds it from auto_path (<prefix>/lib/tcltk is on Debian's)
#   bin/otrview             the outer-tracker display
include(CMakePackageConfigHelpers)

# Clients include either "gpack.h" or <kep/gpack.h>: both directories are on
# their include path.
set(KEP_INSTALL_INCLUDEDIR include/kep)
set(KEP_INSTALL_PREFIX_INCLUDEDIR include)
set(KEP_INSTALL_TCLDIR lib/tcltk/kep${PROJECT_VERSION})

# The public C headers and the two they include. They compile as C99 and as
# C++11 or later: the library's C++20 headers stay inside it.
install(FILES
  ${CMAKE_SOURCE_DIR}/daqlib/gpack.h
  ${CMAKE_SOURCE_DIR}/daqlib/l4aAuxdsk.h
  ${CMAKE_SOURCE_DIR}/daqlib/l4alog.h
  ${CMAKE_SOURCE_DIR}/daqlib/ringfuncs.h
  ${CMAKE_SOURCE_DIR}/daqlib/emg.h
  ${CMAKE_SOURCE_DIR}/streamlib/export.h
  ${CMAKE_SOURCE_DIR}/streamlib/retcodes.h
  ${CMAKE_SOURCE_DIR}/kepdir/kepinfo.h
  DESTINATION ${KEP_INSTALL_INCLUDEDIR})

install(TARGETS kep ARCHIVE DESTINATION lib)
if(TARGET otrview)
  install(TARGETS otrview RUNTIME DESTINATION bin)
endif()
if(TARGET richview)
  install(TARGETS richview LIBRARY DESTINATION ${KEP_INSTALL_TCLDIR})
  configure_file(${CMAKE_SOURCE_DIR}/rich/pkgIndex.tcl.in ${CMAKE_BINARY_DIR}/pkgIndex.tcl @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgIndex.tcl DESTINATION ${KEP_INSTALL_TCLDIR})
endif()

# The library is C++ inside: a C client links the C++ runtime and libm with it.
set(KEP_CLIENT_LIBS "stdc++;m")
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/kepConfig.cmake.in
  ${CMAKE_BINARY_DIR}/kepConfig.cmake INSTALL_DESTINATION lib/cmake/kep
  PATH_VARS KEP_INSTALL_INCLUDEDIR KEP_INSTALL_PREFIX_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kepConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kepConfig.cmake ${CMAKE_BINARY_DIR}/kepConfigVersion.cmake
  DESTINATION lib/cmake/kep)

# pkg-config: the prefix is worked out from the .pc file's own place, so an
# installed tree can be moved.
configure_file(${CMAKE_SOURCE_DIR}/cmake/kep.pc.in ${CMAKE_BINARY_DIR}/kep.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kep.pc DESTINATION lib/pkgconfig)

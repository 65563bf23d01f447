# What an install puts where, in the three components that the Debian packages follow
# (cmake/package.cmake):
#   library      libzelmora.so.1 and the library's message catalogs (po/CMakeLists.txt)
#   development  the headers, the libzelmora.so link, the CMake package and zelmora.pc
#   program      the zelmora console program, its man page and the sample track
#   python       the Python package zelmora, with ZELMORA_BUILD_PYTHON (cmake/python-install.cmake)
# `cmake --install DIR --component NAME` installs one of them.

install(DIRECTORY include/zelmora TYPE INCLUDE COMPONENT development
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/include/zelmora/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zelmora COMPONENT development)
install(TARGETS zelmora EXPORT ZelmoraTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
    NAMELINK_COMPONENT development)
install(EXPORT ZelmoraTargets NAMESPACE Zelmora::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Zelmora COMPONENT development)
configure_package_config_file(cmake/ZelmoraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ZelmoraConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Zelmora)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZelmoraConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZelmoraConfig.cmake
  ${PROJECT_BINARY_DIR}/ZelmoraConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Zelmora COMPONENT development)

# pkg-config: the prefix is found from the file's own place, so an install into another
# prefix (cmake --install --prefix DIR) still gives a working file.
file(RELATIVE_PATH PC_PREFIX_FROM_PCFILEDIR "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig"
  "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PCFILEDIR "${PC_PREFIX_FROM_PCFILEDIR}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(PC_LIBDIR "\${exec_prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
configure_file(cmake/zelmora.pc.in ${PROJECT_BINARY_DIR}/zelmora.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zelmora.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)

# The console program finds the library by a run path relative to itself, so it runs from any
# prefix, and from /usr/local before ldconfig has seen the new library.
file(RELATIVE_PATH ZELMORA_LIBDIR_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(zelmora_console PROPERTIES
  INSTALL_RPATH "$ORIGIN/${ZELMORA_LIBDIR_FROM_BINDIR}")
install(TARGETS zelmora_console RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES data/sample-walk.nmea DESTINATION ${CMAKE_INSTALL_DATADIR}/zelmora
  COMPONENT program)
# The man page, compressed as manual pages are installed on Debian.
if(EXISTS ${PROJECT_SOURCE_DIR}/driver/zelmora.1)
  find_program(GZIP_EXECUTABLE gzip REQUIRED)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/zelmora.1.gz
    COMMAND ${GZIP_EXECUTABLE} -9n -c ${PROJECT_SOURCE_DIR}/driver/zelmora.1
      > ${PROJECT_BINARY_DIR}/zelmora.1.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/driver/zelmora.1
    COMMENT "Compressing the zelmora(1) manual page")
  add_custom_target(zelmora_man ALL DEPENDS ${PROJECT_BINARY_DIR}/zelmora.1.gz)
  install(FILES ${PROJECT_BINARY_DIR}/zelmora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT program)
endif()

# The licence. A Debian package carries its own copy instead (cmake/package.cmake).
if(NOT ZELMORA_DEBIAN_PACKAGES)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT library)
endif()

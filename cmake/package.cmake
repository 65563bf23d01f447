# Debian packages, in the usual split of a shared library (cmake/install.cmake's components):
#   libzelmora1     library      libzelmora.so.1 and its message catalogs
#   libzelmora-dev  development  headers, the libzelmora.so link, CMake package, zelmora.pc
#   zelmora         program      the console program, its man page and the sample track
#   python3-zelmora python       the Python package zelmora in /usr/lib/python3/dist-packages
#                                (with ZELMORA_BUILD_PYTHON, as the package preset has it)
# Configure with -DZELMORA_DEBIAN_PACKAGES=ON (the `package` preset), build, then `cpack -G DEB`
# in the build tree; scripts/check-packages does all of it and checks the result.
#
# Dependencies on other packages come from dpkg-shlibdeps; the development package and the
# program depend on the library of exactly their own version. The packaged files are stripped;
# from a build with debug information (the package preset is RelWithDebInfo), the `debuginfo`
# target keeps it apart in debug/usr/lib/debug/.build-id/, by build ID, for gdb. (CMake 3.25's
# own -dbgsym packages list absolute paths in their md5sums, which dpkg and lintian refuse.)

set(ZELMORA_PACKAGE_MAINTAINER "The Zelmora developers <zelmora@example.org>" CACHE STRING
  "Maintainer of the Debian packages, as \"Name <address>\"")
set(ZELMORA_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages")
set(ZELMORA_DEB_VERSION ${PROJECT_VERSION}-${ZELMORA_PACKAGE_RELEASE})

if(ZELMORA_DEBIAN_PACKAGES)
  # Every Debian package carries /usr/share/doc/<package>/copyright and changelog.Debian.gz.
  # The changelog's date is SOURCE_DATE_EPOCH when that is set, so the packages can be rebuilt
  # byte for byte.
  string(TIMESTAMP ZELMORA_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(packaging/deb/changelog.in ${PROJECT_BINARY_DIR}/deb/changelog.Debian @ONLY)
  find_program(GZIP_EXECUTABLE gzip REQUIRED)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/deb/changelog.Debian.gz
    COMMAND ${GZIP_EXECUTABLE} -9n -c ${PROJECT_BINARY_DIR}/deb/changelog.Debian
      > ${PROJECT_BINARY_DIR}/deb/changelog.Debian.gz
    DEPENDS ${PROJECT_BINARY_DIR}/deb/changelog.Debian)
  add_custom_target(zelmora_deb_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/deb/changelog.Debian.gz)
  # Each override in packaging/deb/lintian-overrides says why it is there.
  set(pairs library:libzelmora1 development:libzelmora-dev program:zelmora)
  if(TARGET _core)
    list(APPEND pairs python:python3-zelmora)
  endif()
  foreach(pair ${pairs})
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 component)
    list(GET pair 1 package)
    install(FILES packaging/deb/copyright ${PROJECT_BINARY_DIR}/deb/changelog.Debian.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
    install(FILES packaging/deb/lintian-overrides/${package}
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${component})
  endforeach()
endif()

if(CMAKE_BUILD_TYPE MATCHES "Deb")
  find_program(OBJCOPY_EXECUTABLE objcopy)
  find_program(READELF_EXECUTABLE readelf)
  if(OBJCOPY_EXECUTABLE AND READELF_EXECUTABLE)
    set(commands)
    set(targets zelmora zelmora_console)
    if(TARGET _core)
      list(APPEND targets _core _positions)
    endif()
    foreach(target ${targets})
      list(APPEND commands COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:${target}>
        -DDIR=${PROJECT_BINARY_DIR}/debug/usr/lib/debug -DOBJCOPY=${OBJCOPY_EXECUTABLE}
        -DREADELF=${READELF_EXECUTABLE} -P ${PROJECT_SOURCE_DIR}/cmake/split-debug.cmake)
    endforeach()
    add_custom_target(debuginfo ${commands} DEPENDS ${targets}
      COMMENT "Keeping the debug information apart in debug/usr/lib/debug")
  endif()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelmora)
set(CPACK_PACKAGE_VENDOR "The Zelmora developers")
set(CPACK_PACKAGE_CONTACT "${ZELMORA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL library development program)
if(TARGET _core)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Installed-Size as dpkg counts it, and Multi-Arch: same for the library and its development
# files, which CPack 3.25 cannot write: cmake/deb-control.cmake sets both in each package made.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-control.cmake)
set(CPACK_ZELMORA_MULTIARCH_SAME libzelmora1 libzelmora-dev)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZELMORA_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZELMORA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The program needs libzelmora.so.1, which no installed package provides yet: dpkg-shlibdeps
# finds it in the build tree and leaves it to the explicit dependency below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src)

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libzelmora1)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The loader's cache is refreshed through dpkg's ldconfig trigger.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/deb/triggers)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "C++20 geolocation library for Linux
Zelmora represents geographic coordinates, prints and reads them as text,
computes distances and bearings on the ellipsoid, keeps named locations that
announce their changes, and obtains the current position from the system's
location services or from NMEA 0183 logs.

This package contains the shared library and its message catalogs.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzelmora-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libzelmora1 (= ${ZELMORA_DEB_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "C++20 geolocation library for Linux - development files
Zelmora represents geographic coordinates, prints and reads them as text,
computes distances and bearings on the ellipsoid, keeps named locations that
announce their changes, and obtains the current position from the system's
location services or from NMEA 0183 logs.

This package contains the headers, the CMake package (find_package(Zelmora))
and the pkg-config file (zelmora.pc) for building programs with the library.")

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME zelmora)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "libzelmora1 (= ${ZELMORA_DEB_VERSION})")
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION "console program that logs the current position
zelmora starts the system's location service and logs every position update
it hears of on standard error. It can also replay an NMEA 0183 log (a sample
walk is included) or report a fixed position, for tests and demonstrations.")

if(TARGET _core)
  # The extensions are built for one Python version (their names say cpython-3XY), so the
  # package depends on that version alone, as dh_python3 writes it for such a package; NumPy
  # comes from Debian, and pybind11 reaches it through Python at run time, not through its C
  # ABI. CPack 3.25 warns that the extensions have no SONAME, which is right: nothing links
  # against them, so they belong in no shlibs file (and CPack makes that file for all
  # packages or none).
  set(xy ${ZELMORA_PYTHON_VERSION_MAJOR}.${ZELMORA_PYTHON_VERSION_MINOR})
  math(EXPR next_minor "${ZELMORA_PYTHON_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-zelmora)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "libzelmora1 (= ${ZELMORA_DEB_VERSION}), \
python3 (>= ${xy}~), python3 (<< ${ZELMORA_PYTHON_VERSION_MAJOR}.${next_minor}), python3-numpy")
  # Byte-compiled on install and cleaned on removal, with Debian's py3compile and py3clean.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/deb/python3-zelmora/postinst
    ${PROJECT_SOURCE_DIR}/packaging/deb/python3-zelmora/prerm)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION "geolocation library for Linux - Python 3 module
Zelmora represents geographic coordinates, prints and reads them as text,
computes distances and bearings on the ellipsoid, keeps named locations that
announce their changes, and obtains the current position from the system's
location services or from NMEA 0183 logs.

This package contains the Python 3 module zelmora, built for Python ${xy}, with
its type stubs for editors and type checkers.")
endif()

# Each package's synopsis is the first line of its component's description: CPack would put
# the project's one description above all three if it saw it.
block()
  set(CMAKE_PROJECT_DESCRIPTION "")
  include(CPack)
endblock()

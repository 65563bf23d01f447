# The install of the Python package, included at the end of python/CMakeLists.txt (where the
# interpreter was found and the package's files listed): the two extensions (stripped by
# --strip) and the package's .py, .pyi and py.typed files, in one folder zelmora/ whose place
# is chosen when installing, from the prefix:
#   /usr                     lib/python3/dist-packages, where Debian's packages put theirs
#   a virtual environment    lib/python3.X/site-packages, that environment's own (the prefix
#                            holds pyvenv.cfg)
#   any other prefix         lib/python3.X/dist-packages, which Debian's python3 reads for
#                            /usr/local; elsewhere PYTHONPATH names it
# All three lie two levels below lib/, so one run path relative to the extensions finds the
# library of the same install. A Debian package needs none: /usr/lib/<multiarch> is the
# loader's own.
set(xy ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR})
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(ZELMORA_PYTHON_DIR lib/python3/dist-packages)
  elseif(EXISTS \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/pyvenv.cfg\")
    set(ZELMORA_PYTHON_DIR lib/python${xy}/site-packages)
  else()
    set(ZELMORA_PYTHON_DIR lib/python${xy}/dist-packages)
  endif()" COMPONENT python)

if(NOT ZELMORA_DEBIAN_PACKAGES)
  file(RELATIVE_PATH libdir_from_lib ${CMAKE_INSTALL_PREFIX}/lib ${CMAKE_INSTALL_FULL_LIBDIR})
  set(rpath "$ORIGIN/../../..")
  if(libdir_from_lib)
    string(APPEND rpath "/${libdir_from_lib}")
  endif()
  set_target_properties(_core _positions PROPERTIES INSTALL_RPATH "${rpath}")
endif()

# \${ZELMORA_PYTHON_DIR} is left for the install script to expand, after the code above.
install(TARGETS _core _positions LIBRARY DESTINATION "\${ZELMORA_PYTHON_DIR}/zelmora"
  COMPONENT python)
set(files)
foreach(file IN LISTS ZELMORA_PYTHON_FILES)
  if(file MATCHES "(\\.pyi?|/py\\.typed)$" AND NOT IS_DIRECTORY "${file}")
    list(APPEND files "${file}")
  endif()
endforeach()
install(FILES ${files} DESTINATION "\${ZELMORA_PYTHON_DIR}/zelmora" COMPONENT python)

# The interpreter's version, for the Debian package's dependencies (cmake/package.cmake): the
# extensions are built for this one only.
set(ZELMORA_PYTHON_VERSION_MAJOR ${Python_VERSION_MAJOR} PARENT_SCOPE)
set(ZELMORA_PYTHON_VERSION_MINOR ${Python_VERSION_MINOR} PARENT_SCOPE)

if(ZELMORA_BUILD_TESTS)
  # The README's install into a virtual environment, from this build tree.
  add_test(NAME Python.venv_install
    COMMAND ${PROJECT_SOURCE_DIR}/tests/consumer/run-python-venv ${PROJECT_BINARY_DIR})
  set_tests_properties(Python.venv_install PROPERTIES TIMEOUT 120)
endif()

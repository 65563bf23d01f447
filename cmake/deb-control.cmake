# Run by cpack after it has made the .deb files (CPACK_POST_BUILD_SCRIPTS), before it copies
# them out: sets the two control fields that CMake 3.25's DEB generator gets wrong or cannot
# write, and packs each package again with dpkg-deb.
#   Installed-Size  as dpkg-gencontrol counts it: each regular file and symbolic link its size
#                   in KiB rounded up, every other object (a directory) 1 KiB. CPack sums the
#                   files' lengths through their links, so the library package counted the
#                   library twice, once more for its SONAME link.
#   Multi-Arch      "same" for the packages named in CPACK_ZELMORA_MULTIARCH_SAME: their files
#                   lie in the architecture's own directories or are identical on every one.
find_program(DPKG_DEB dpkg-deb REQUIRED)

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(root "${deb}.tree")
  file(REMOVE_RECURSE "${root}")
  execute_process(COMMAND ${DPKG_DEB} --raw-extract "${deb}" "${root}" COMMAND_ERROR_IS_FATAL ANY)

  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${root}/*")
  set(kib 1)  # the root directory
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^${root}/DEBIAN(/|$)")
      continue()
    endif()
    if(IS_SYMLINK "${entry}")
      math(EXPR kib "${kib} + 1")  # a target's name is far below 1 KiB
    elseif(IS_DIRECTORY "${entry}")
      math(EXPR kib "${kib} + 1")
    else()
      file(SIZE "${entry}" bytes)
      math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()

  file(READ "${root}/DEBIAN/control" control)
  string(REGEX MATCH "(^|\n)Package: ([^\n]*)" _ "${control}")
  set(package "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "(^|\n)Installed-Size: [^\n]*" "\\1Installed-Size: ${kib}" control
    "${control}")
  if(package IN_LIST CPACK_ZELMORA_MULTIARCH_SAME AND NOT control MATCHES "(^|\n)Multi-Arch:")
    string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*)" "\\1\\2\nMulti-Arch: same" control
      "${control}")
  endif()
  file(WRITE "${root}/DEBIAN/control" "${control}")

  execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zgzip --build "${root}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${root}")
endforeach()

# Copies the debug information of one ELF file to DIR/.build-id/xx/yyyy.debug, the name under
# which gdb and debuginfod clients look it up by the file's build ID, so that a stripped copy
# of the same file (as the packages install it) can be debugged with it.
#   cmake -DFILE=path/to/elf -DDIR=out/usr/lib/debug -DOBJCOPY=objcopy -DREADELF=readelf
#         -P cmake/split-debug.cmake
execute_process(COMMAND ${READELF} -n ${FILE} OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${FILE} has no build ID: its debug information could not be matched")
endif()
set(out ${DIR}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
get_filename_component(outdir ${out} DIRECTORY)
file(MAKE_DIRECTORY ${outdir})
execute_process(COMMAND ${OBJCOPY} --only-keep-debug --compress-debug-sections ${FILE} ${out}
  COMMAND_ERROR_IS_FATAL ANY)

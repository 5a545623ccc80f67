# Run by CPack on its staging tree before the package is made: every manual page is
# compressed with gzip -9n (no name, no time stamp, so the package is the same each time).
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*/share/man/man[1-9]/*.[1-9]")
find_program(gzip_program gzip REQUIRED)
foreach(page IN LISTS pages)
  execute_process(COMMAND ${gzip_program} -9nf ${page} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${page}")
  endif()
endforeach()

# SPDX-License-Identifier: MIT
# The check command beside xargs over curl and curl's parallel mode, against nginx on loopback
# (over HTTP/2 with the test certificates).
if(TARGET hc_tlstestsupport AND TARGET hopcheck-cli)
  add_executable(bench_check ${CMAKE_CURRENT_LIST_DIR}/check_bench.cpp)
  target_link_libraries(bench_check PRIVATE hc_tlstestsupport)
  target_include_directories(bench_check PRIVATE ${PROJECT_SOURCE_DIR})
  add_dependencies(bench_check hopcheck-cli)
  target_compile_definitions(bench_check PRIVATE HOPCHECK_CLI_PATH="$<TARGET_FILE:hopcheck-cli>")
endif()

# SPDX-License-Identifier: MIT
# The command-line twin beside curl, both run as a user runs them, against nginx and a
# chunking server of the benchmark's own on loopback.
if(TARGET hc_tlstestsupport)
  add_executable(bench_twin ${CMAKE_CURRENT_LIST_DIR}/twin_bench.cpp)
  target_link_libraries(bench_twin PRIVATE hc_socket hc_tlstestsupport)
  target_include_directories(bench_twin PRIVATE ${PROJECT_SOURCE_DIR})
  add_dependencies(bench_twin hopcheck-cli)
  target_compile_definitions(bench_twin PRIVATE HOPCHECK_CLI_PATH="$<TARGET_FILE:hopcheck-cli>")
endif()

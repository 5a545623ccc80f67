# SPDX-License-Identifier: MIT
# What hostile servers cost: cookies by the thousand, check's memory against heads of 290 KiB,
# html --format json on a 256 MiB body.
if(TARGET hc_testsupport AND TARGET hopcheck-cli)
  add_executable(bench_hostile ${CMAKE_CURRENT_LIST_DIR}/hostile_bench.cpp)
  target_link_libraries(bench_hostile PRIVATE hc_http hc_testsupport)
  target_include_directories(bench_hostile PRIVATE ${PROJECT_SOURCE_DIR})
  add_dependencies(bench_hostile hopcheck-cli)
  target_compile_definitions(bench_hostile PRIVATE HOPCHECK_CLI_PATH="$<TARGET_FILE:hopcheck-cli>")
endif()

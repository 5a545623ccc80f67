# SPDX-License-Identifier: MIT
# The HTTP client beside curl against the same nginx on loopback.
if(TARGET hc_testsupport)
  add_executable(bench_http ${CMAKE_CURRENT_LIST_DIR}/http_bench.cpp)
  target_link_libraries(bench_http PRIVATE hc_http hc_testsupport)
  target_include_directories(bench_http PRIVATE ${PROJECT_SOURCE_DIR})
endif()

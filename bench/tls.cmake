# SPDX-License-Identifier: MIT
# The HTTP client over TLS beside curl against the same nginx on loopback.
if(TARGET hc_tlstestsupport)
  add_executable(bench_tls ${CMAKE_CURRENT_LIST_DIR}/tls_bench.cpp)
  target_link_libraries(bench_tls PRIVATE hc_http hc_tlstestsupport)
  target_include_directories(bench_tls PRIVATE ${PROJECT_SOURCE_DIR})
endif()

# SPDX-License-Identifier: MIT
# What the hop recorder costs: 2000 GETs with one client, recorder on against off.
if(TARGET hc_testsupport)
  add_executable(bench_hops ${CMAKE_CURRENT_LIST_DIR}/hops_bench.cpp)
  target_link_libraries(bench_hops PRIVATE hc_app hc_testsupport)
  target_include_directories(bench_hops PRIVATE ${PROJECT_SOURCE_DIR})
endif()

# SPDX-License-Identifier: MIT
# Showing a large document in the window: in one call beside piece by piece, alone and as
# the whole Get HTML command against a loopback peer.
if(TARGET hc_window AND TARGET hc_testsupport)
  add_executable(bench_window ${CMAKE_CURRENT_LIST_DIR}/window_bench.cpp)
  target_link_libraries(bench_window PRIVATE hc_window hc_testsupport)
  target_include_directories(bench_window PRIVATE ${PROJECT_SOURCE_DIR})
endif()

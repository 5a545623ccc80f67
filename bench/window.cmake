# Showing a large document in the window: in one call beside piece by piece.
if(TARGET hc_window)
  add_executable(bench_window ${CMAKE_CURRENT_LIST_DIR}/window_bench.cpp)
  target_link_libraries(bench_window PRIVATE hc_window)
  target_include_directories(bench_window PRIVATE ${PROJECT_SOURCE_DIR})
endif()

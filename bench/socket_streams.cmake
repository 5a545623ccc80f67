# SPDX-License-Identifier: MIT
# Stream transfers and lookups of the block socket beside plain system calls on loopback.
add_executable(bench_socket_streams ${CMAKE_CURRENT_LIST_DIR}/socket_streams_bench.cpp)
target_link_libraries(bench_socket_streams PRIVATE hc_socket)
target_include_directories(bench_socket_streams PRIVATE ${PROJECT_SOURCE_DIR})
find_package(Threads REQUIRED)
target_link_libraries(bench_socket_streams PRIVATE Threads::Threads)

# SPDX-License-Identifier: MIT
# The block socket's receive path beside a plain recv loop on loopback, and line reading.
add_executable(bench_socket ${CMAKE_CURRENT_LIST_DIR}/socket_bench.cpp)
find_package(Threads REQUIRED)
target_link_libraries(bench_socket PRIVATE hc_socket Threads::Threads)
target_include_directories(bench_socket PRIVATE ${PROJECT_SOURCE_DIR})

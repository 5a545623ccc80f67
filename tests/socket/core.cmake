# SPDX-License-Identifier: MIT
# The socket core: connect, send and the buffered receive path against loopback peers.
hopcheck_add_test(test_socket_core SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/core_fixture.h
  ${CMAKE_CURRENT_SOURCE_DIR}/core_connect_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core_errors_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core_transfer_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core_lines_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core_buffer_test.cpp
)

# Stopping a command's sockets from another thread.
hopcheck_add_test(test_socket_registry TSAN SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/registry_test.cpp)

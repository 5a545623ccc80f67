# SPDX-License-Identifier: MIT
# Lookups, endpoints, throttling, filters and small transfers; options, stream transfers,
# peeking and datagrams: against real loopback peers.
hopcheck_add_test(test_socket_more
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/lookup_names_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lookup_transfers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/options_queue_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/options_streams_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/options_datagrams_test.cpp
)

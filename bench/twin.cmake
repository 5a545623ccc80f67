# SPDX-License-Identifier: MIT
# The command-line twin beside curl, both run as a user runs them, against nginx and a
# chunking server of the benchmark's own on loopback.
if(TARGET hc_tlstestsupport)
  hopcheck_cli_bench(bench_twin ${CMAKE_CURRENT_LIST_DIR}/twin_bench.cpp hc_socket hc_tlstestsupport)
endif()

# SPDX-License-Identifier: MIT
# The check command beside xargs over curl and curl's parallel mode, against nginx on loopback
# (over HTTP/2 with the test certificates).
if(TARGET hc_tlstestsupport AND TARGET hopcheck-cli)
  hopcheck_cli_bench(bench_check ${CMAKE_CURRENT_LIST_DIR}/check_bench.cpp hc_tlstestsupport)
endif()

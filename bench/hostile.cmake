# SPDX-License-Identifier: MIT
# What hostile servers cost: cookies by the thousand, check's memory against heads of 299 KiB
# and at -j 4096 behind one slow URL, html --format json on a 256 MiB body.
if(TARGET hc_testsupport AND TARGET hopcheck-cli)
  hopcheck_cli_bench(bench_hostile ${CMAKE_CURRENT_LIST_DIR}/hostile_bench.cpp hc_http hc_testsupport)
endif()

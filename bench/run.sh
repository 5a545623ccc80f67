#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmarks in Release and runs them one after another; each prints its
# figures and its ratio against the reference it is measured beside.
# Usage: bench/run.sh [bench_socket|bench_socket_streams|bench_http|bench_tls|bench_twin|bench_hops|bench_window|bench_check|bench_hostile ...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DHOPCHECK_TESTS=ON -DHOPCHECK_BENCH=ON >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(bench_socket bench_socket_streams bench_http bench_tls bench_twin bench_hops bench_window bench_check bench_hostile)
fi
cmake --build build-bench -j"$(nproc)" --target "${targets[@]}" >/dev/null
for t in "${targets[@]}"; do
  echo "== $t"
  "build-bench/bench/$t"
done

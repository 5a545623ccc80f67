#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one fuzz target under clang's fuzzing engine (with address and undefined-behaviour
# checks) for SECONDS, starting from its seed corpus in fuzz/corpus/TARGET. New inputs it
# finds go to build-fuzz/corpus/TARGET, a crashing input to build-fuzz/findings/TARGET/.
# Usage: scripts/fuzz.sh TARGET [SECONDS]
#   TARGET: http_response | http2_response | proxy_replies | url_split | line_reader; SECONDS
#   defaults to 60.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(http_response http2_response proxy_replies url_split line_reader)
target=${1:-}
seconds=${2:-60}
if ! printf '%s\n' "${targets[@]}" | grep -qx -- "$target" || ! [[ $seconds =~ ^[0-9]+$ ]]; then
    echo "usage: scripts/fuzz.sh TARGET [SECONDS]   (TARGET: ${targets[*]})" >&2
    exit 64
fi
scripts/deps.sh fuzz
if [ ! -f build-fuzz/CMakeCache.txt ]; then
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOPCHECK_FUZZ=ON \
        -DHOPCHECK_TESTS=OFF -DHOPCHECK_BENCH=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON >/dev/null
fi
nice cmake --build build-fuzz -j8 --target "fuzz_$target"
work=build-fuzz/corpus/$target
findings=build-fuzz/findings/$target
mkdir -p "$work" "$findings"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=30 -artifact_prefix="$findings/" \
    "$work" "fuzz/corpus/$target"

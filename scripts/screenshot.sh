#!/usr/bin/env bash
# Makes docs/window.png: builds the window program and lets it save a picture of its own
# window, on Qt's offscreen platform (no display needed).  Usage: scripts/screenshot.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
scripts/deps.sh run
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOPCHECK_TESTS=OFF -DHOPCHECK_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target hopcheck >/dev/null
mkdir -p docs
QT_QPA_PLATFORM=offscreen "$build/app/hopcheck" --screenshot docs/window.png
echo "wrote docs/window.png"

#!/usr/bin/env bash
# Makes the Debian package: a release build without tests or benchmarks in build-package/,
# then CPack's Debian generator. Prints the path of the .deb, which installs with
#   sudo apt-get install ./build-package/hopcheck_VERSION_ARCH.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh package
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DHOPCHECK_TESTS=OFF -DHOPCHECK_BENCH=OFF >/dev/null
cmake --build build-package -j"$(nproc)" >/dev/null
rm -f build-package/hopcheck_*.deb
(cd build-package && cpack -G DEB >/dev/null)
ls "$PWD"/build-package/hopcheck_*.deb

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages twice in the same place and checks that every package and the
# source package come out byte for byte the same (dpkg-buildpackage takes SOURCE_DATE_EPOCH
# from debian/changelog). Prints each file with its checksum; exit 1 when any differs.
set -euo pipefail
cd "$(dirname "$0")/.."
work=build-repro
rm -rf "$work"
mkdir -p "$work/first"
scripts/package.sh --out "$work/build" >/dev/null
mv "$work/build"/*.deb "$work/build"/*.dsc "$work/build"/*.tar.* "$work/first/"
scripts/package.sh --out "$work/build" >/dev/null
status=0
for f in "$work/first"/*; do
  name=$(basename "$f")
  if cmp -s "$f" "$work/build/$name"; then
    echo "same      $(sha256sum "$f" | cut -c1-16)  $name"
  else
    echo "DIFFERENT $name"
    status=1
  fi
done
exit $status

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Debian source package and the binary packages hopcheck-cli and hopcheck (with
# their -dbgsym packages) by dpkg-buildpackage from a copy of the tree, and prints their
# paths. With --check, runs the package's autopkgtest on this machine afterwards (it
# installs the packages and the test's dependencies).
# Usage: scripts/package.sh [--out DIR] [--check] [--no-deps]   (DIR: build-package by default;
#   --no-deps: install no package first, as the tests do, whose packages are in already)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=build-package
check=0
deps=1
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    --check) check=1; shift ;;
    --no-deps) deps=0; shift ;;
    *) echo "usage: scripts/package.sh [--out DIR] [--check] [--no-deps]" >&2; exit 64 ;;
  esac
done
[ "$deps" = 0 ] || scripts/deps.sh package
version=$(dpkg-parsechangelog -S Version)
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
src=$out/hopcheck-$version
mkdir -p "$src"
# The files of the tree: those git knows (tracked, or new and not ignored) in a checkout,
# else everything but the build folders.
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$src"
else
  tar --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$src"
fi
# Every file dated as the changelog's entry, so that no build depends on when or how the
# tree was checked out.
epoch=$(dpkg-parsechangelog -S Timestamp)
find "$src" -exec touch -h -d "@$epoch" {} +
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc >"$out/build.log" 2>&1) || {
  tail -40 "$out/build.log" >&2
  exit 1
}
ls "$out"/*.changes "$out"/*.dsc "$out"/*.deb
if [ "$check" = 1 ]; then
  autopkgtest "$out"/hopcheck_"$version"_*.changes -- null
fi

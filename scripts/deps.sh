#!/usr/bin/env bash
# Installs the Debian packages the build, the window, the tests and the benchmarks need,
# only those that are missing. Usage: scripts/deps.sh [run|test|package|fuzz] (fuzz: clang
# and its fuzzing engine, for scripts/fuzz.sh)
set -euo pipefail
want=(cmake g++ make pkg-config libidn2-dev libgtest-dev libgmock-dev qt6-base-dev libssl3 libcli11-dev nlohmann-json3-dev)
if [ "${1:-run}" = test ]; then
  want+=(nginx-light openssl curl libssl-dev dante-server tinyproxy microsocks libtsan2)
  # An X server without a display, for the window tests where a real font or input matters.
  want+=(xvfb xauth)
fi
if [ "${1:-run}" = fuzz ]; then
  want+=(clang libclang-rt-14-dev)
fi
# rsvg-convert makes the window's 48 px icon from its SVG at build time.
want+=(librsvg2-bin)
# The window's font: DejaVu has every character the window draws (its line break mark U+21B5
# among them); fc-list finds it for the tests.
want+=(fonts-dejavu-core fontconfig)
# The install tests: the desktop entry's validator, groff and man for the manual page; for
# them and for the package: dpkg-shlibdeps and file, which CPack's Debian generator runs.
case "${1:-run}" in
  test) want+=(desktop-file-utils groff-base man-db dpkg-dev file) ;;
  package) want+=(dpkg-dev file) ;;
esac
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  # The servers among them (nginx, the SOCKS servers, the HTTP proxy) are started by the
  # tests on their own ports: keep their packages from starting system services now.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod +x "$policy"
    trap '$sudo rm -f "$policy"' EXIT
  fi
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

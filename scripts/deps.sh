#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the build, the window, the tests and the benchmarks need,
# only those that are missing. Usage: scripts/deps.sh [run|test|package|fuzz] (fuzz: clang
# and its fuzzing engine, for scripts/fuzz.sh)
set -euo pipefail
want=(cmake g++ make pkg-config libidn2-dev libnghttp2-dev libgtest-dev libgmock-dev qt6-base-dev libssl3 libcli11-dev nlohmann-json3-dev)
if [ "${1:-run}" = test ]; then
  want+=(nginx-light openssl curl libssl-dev dante-server tinyproxy microsocks libtsan2)
  # HTTP/2 peers: nginx-light speaks it (its http2 module), nghttpd is a second server.
  want+=(nghttp2-server)
  # An X server without a display, for the window tests where a real font or input matters.
  want+=(xvfb xauth)
fi
# Wanted, not needed: the tests that use them are skipped, with a line saying so, when they
# cannot be installed. check's list spread over machines needs an sshd of the tests' own and
# GNU parallel; its HTML report is loaded in a headless browser.
optional=()
[ "${1:-run}" != test ] || optional=(openssh-server openssh-client parallel chromium)
if [ "${1:-run}" = fuzz ]; then
  want+=(clang libclang-rt-14-dev)
fi
# rsvg-convert makes the window's PNG icons (16 to 256 px) from its SVG at build time.
want+=(librsvg2-bin)
# The window's font: DejaVu has every character the window draws (its line break mark U+21B5
# among them); fc-list finds it for the tests.
want+=(fonts-dejavu-core fontconfig)
# The install tests: the desktop entry's validator, groff and man for the manual page; for
# them and for the packages: dpkg-buildpackage and debhelper, lintian, hardening-check (in
# devscripts) and the AppStream validator; autopkgtest for scripts/package.sh --check.
case "${1:-run}" in
  test) want+=(desktop-file-utils groff-base man-db dpkg-dev file debhelper lintian devscripts appstream) ;;
  package) want+=(dpkg-dev file debhelper lintian devscripts appstream autopkgtest) ;;
esac
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in "${want[@]}"; do
  installed "$p" || missing+=("$p")
done
missing_optional=()
for p in "${optional[@]}"; do
  installed "$p" || missing_optional+=("$p")
done
if [ $((${#missing[@]} + ${#missing_optional[@]})) -gt 0 ]; then
  echo "installing: ${missing[*]} ${missing_optional[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  # The servers among them (nginx, the SOCKS servers, the HTTP proxy, sshd) are started by
  # the tests on their own ports: keep their packages from starting system services now.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod +x "$policy"
    trap '$sudo rm -f "$policy"' EXIT
  fi
  $sudo apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  if [ ${#missing_optional[@]} -gt 0 ] &&
    ! $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing_optional[@]}" >/dev/null; then
    echo "could not install ${missing_optional[*]}: the tests that need them are skipped"
  fi
fi

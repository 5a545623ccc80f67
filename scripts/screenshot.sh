#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes docs/window.png, docs/hops.png and docs/check-report.png: builds the window program
# and lets it save pictures of its own windows, on Qt's offscreen platform (no display
# needed), and has headless Chromium take a picture of check's HTML report of a site move.
# The hop window shows a three-hop chain and the report a small map of old to new URLs,
# both served by an nginx started on a loopback port for the purpose.
# Usage: scripts/screenshot.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
scripts/deps.sh test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOPCHECK_TESTS=OFF -DHOPCHECK_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target hopcheck hopcheck-cli >/dev/null
mkdir -p docs
export QT_QPA_PLATFORM=offscreen
"$build/app/hopcheck" --screenshot docs/window.png
echo "wrote docs/window.png"

# A loopback port nothing listens on.
port=""
for p in $(seq 18480 18580); do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then port=$p; break; fi
done
[ -n "$port" ] || { echo "no free loopback port" >&2; exit 1; }

dir=$(mktemp -d /tmp/hopcheck-shot-XXXXXX)
chmod 755 "$dir"
nginx_pid=""
cleanup() {
  [ -z "$nginx_pid" ] || kill "$nginx_pid" 2>/dev/null || true
  [ -z "$nginx_pid" ] || wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
mkdir -p "$dir/tmp"
user_line=""
[ "$(id -u)" -ne 0 ] || user_line="user root;"
cat >"$dir/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
$user_line
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  default_type text/plain;
  server {
    listen 127.0.0.1:$port;
    location = /start { return 301 /moved; }
    location = /moved { return 302 http://127.0.0.1:$port/final; }
    location = /final { return 200 "arrived\n"; }
    location ^~ /articles/ { return 200 "article\n"; }
    location = /blog/2019/hello { return 301 /articles/hello; }
    location = /blog/2019/moving { return 302 /articles/moving; }
    location = /blog/2020/tips { return 301 /articles/; }
    location = /blog/archive { return 301; }
    location = /shop/item/7 { return 301 /store/item/7; }
    location = /store/item/7 { return 301 /products/7; }
    location = /products/7 { return 200 "product\n"; }
    location = /old/contact { return 301 /contact; }
    location = /contact { return 200 "contact\n"; }
    location = /about { return 200 "about\n"; }
  }
}
CONF
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
"$nginx_bin" -p "$dir" -c "$dir/nginx.conf" 2>"$dir/stderr.log" &
nginx_pid=$!
for _ in $(seq 1 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
"$build/app/hopcheck" --screenshot-hops docs/hops.png "http://127.0.0.1:$port/start"
echo "wrote docs/hops.png"

# check's report of a site move: every verdict, one chain opened.
b="http://127.0.0.1:$port"
printf '%s\t%s\t%s\n' \
  "$b/blog/2019/hello" /articles/hello 301 \
  "$b/blog/2019/moving" /articles/moving 301 \
  "$b/blog/2020/tips" /articles/tips 301 \
  "$b/blog/archive" /articles/ 301 \
  "$b/shop/item/7" /products/7 301 \
  "$b/old/contact" /contact 301 \
  "$b/about" /about "" \
  "$b/downloads/report.pdf" /files/report.pdf "" >"$dir/map.tsv"
"$build/app/hopcheck-cli" check --format html "$dir/map.tsv" >"$dir/report.html" 2>/dev/null || true
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --no-first-run \
  --user-data-dir="$dir/profile" --window-size=1440,900 --screenshot="$PWD/docs/check-report.png" \
  "file://$dir/report.html#open=5" >/dev/null 2>&1
echo "wrote docs/check-report.png"

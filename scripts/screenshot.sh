#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes docs/window.png, docs/hops.png and docs/check-report.png: builds the window program
# and lets it save pictures of its own windows, on Qt's offscreen platform (no display
# needed), and has headless Chromium take a picture of check's HTML report of a site move.
# Both are served by an nginx started on two loopback ports for the purpose. The hop window
# shows a three-hop chain: http, a redirect to https (a certificate of a CA made here,
# trusted through SSL_CERT_FILE, ending in ten days), and a 404 at the end; the report a
# small map of old to new URLs.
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

# Two loopback ports nothing listens on.
free=()
for p in $(seq 18480 18580); do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then free+=("$p"); fi
  [ ${#free[@]} -lt 2 ] || break
done
[ ${#free[@]} -eq 2 ] || { echo "no free loopback ports" >&2; exit 1; }
port=${free[0]}
tls_port=${free[1]}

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
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 30 \
  -subj "/CN=hopcheck screenshot CA" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$dir/srv.key" -out "$dir/srv.csr" -subj "/CN=localhost" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >"$dir/srv.ext"
openssl x509 -req -in "$dir/srv.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -out "$dir/srv.pem" \
  -days 10 -extfile "$dir/srv.ext" 2>/dev/null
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
    location = /start { return 301 https://localhost:$tls_port/moved; }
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
  server {
    listen 127.0.0.1:$tls_port ssl;
    ssl_certificate $dir/srv.pem;
    ssl_certificate_key $dir/srv.key;
    location = /moved { return 302 /final; }
    location = /final { return 404 "not here any more\n"; }
  }
}
CONF
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
"$nginx_bin" -p "$dir" -c "$dir/nginx.conf" 2>"$dir/stderr.log" &
nginx_pid=$!
for _ in $(seq 1 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$tls_port") 2>/dev/null && break
  sleep 0.1
done
SSL_CERT_FILE="$dir/ca.pem" "$build/app/hopcheck" --screenshot-hops docs/hops.png "http://127.0.0.1:$port/start"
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

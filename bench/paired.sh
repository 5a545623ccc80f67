#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one benchmark of two builds in alternating rounds (old then new, then new then old,
# and so on), so that a drift of a shared machine's speed falls on both alike, and prints
# the median of the paired new/old ratios: for each figure of the project's own code, and
# for each round as a whole (the geometric mean of that round's ratios). Every ratio is one
# of times, a rate being taken as its inverse, so below 1 the new build is faster.
# Usage: bench/paired.sh OLD_BUILD NEW_BUILD BENCH ROUNDS
#   e.g. bench/paired.sh ../old/build-bench build-bench bench_http 15
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: $0 OLD_BUILD NEW_BUILD BENCH ROUNDS" >&2
  exit 64
fi
old=$1 new=$2 bench=$3 rounds=$4
for build in "$old" "$new"; do
  [ -x "$build/bench/$bench" ] || { echo "$build/bench/$bench: no such benchmark (build it first)" >&2; exit 66; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The figures of the project's own code in one run's output, "name<TAB>time" a line; the
# reference figures (curl, the plain recv loop, the memory floor) are left out.
figures() {
  case $bench in
    bench_http)
      # "1 GiB by length into Document            hopcheck    0.775 s   curl ..."
      awk '/^[^ ].* hopcheck +[0-9.]+ s/ {
             i = index($0, " hopcheck "); name = substr($0, 1, i - 1); sub(/ +$/, "", name)
             rest = substr($0, i + 10); sub(/^ +/, "", rest); split(rest, f, " ")
             printf "%s\t%s\n", name, f[1] }' ;;
    bench_socket)
      # "  ReadToStream (memory)      2632 MB/s ...", "  any line end: 1,000,000 lines 0.120 s
      # (...), 2,000,000 lines 0.254 s ...", "  CR LF only  : 64 MiB line 0.271 s, ..."
      awk '/MB\/s/ && !/plain recv/ {
             match($0, /[0-9.]+ MB\/s/); name = substr($0, 1, RSTART - 1)
             gsub(/^ +| +$/, "", name); split(substr($0, RSTART), f, " ")
             printf "%s\t%.9g\n", name, 1 / f[1] }
           /: .*[0-9] s/ {
             section = $0; sub(/:.*/, "", section); gsub(/^ +| +$/, "", section)
             rest = $0
             while (match(rest, /[0-9,]+ (lines|MiB line) [0-9.]+ s/)) {
               piece = substr(rest, RSTART, RLENGTH); rest = substr(rest, RSTART + RLENGTH)
               n = split(piece, f, " ")
               printf "%s, %s %s\t%s\n", section, f[1], f[2], f[n - 1] } }' ;;
    bench_hops)
      # "2000 GETs, one client, "1.1", 31 alternating rounds: recorder off best 0.172 s, on best 0.177 s"
      awk '/recorder off best/ {
             match($0, /off best [0-9.]+ s/); split(substr($0, RSTART, RLENGTH), a, " ")
             match($0, /on best [0-9.]+ s/); split(substr($0, RSTART, RLENGTH), b, " ")
             printf "2000 GETs, recorder off\t%s\n2000 GETs, recorder on\t%s\n", a[3], b[3] }' ;;
    bench_check)
      # "check vs xargs -P 32 curl -L    hopcheck   0.877 s   other ...", then under
      # "growth, -j 32 (best of 3)": "  (1.0)        1000 URLs    0.170 s      5878 URLs/s ..."
      awk '/ hopcheck +[0-9.]+ s/ {
             i = index($0, " hopcheck "); name = substr($0, 1, i - 1); sub(/ +$/, "", name)
             rest = substr($0, i + 10); sub(/^ +/, "", rest); split(rest, f, " ")
             printf "%s\t%s\n", name, f[1]; next }
           /^[^ ]/ { section = $0; sub(/ \(.*/, "", section) }
           / URLs +[0-9.]+ s / {
             split($0, f, " ")
             printf "%s, %s %s URLs\t%s\n", section, f[1], f[2], f[4] }' ;;
    *)
      echo "$0: no figures known for $bench (add its patterns to figures())" >&2
      exit 65 ;;
  esac
}

run() {  # BUILD SIDE ROUND
  local out="$work/$2.$3.txt"
  # shellcheck disable=SC2086  # BENCH_ARGS: words handed to the benchmark (bench_check: its rounds)
  if ! "$1/bench/$bench" ${BENCH_ARGS:-} >"$out" 2>&1 || grep -q FAILED "$out"; then
    echo "round $3: the $2 build's run failed:" >&2
    cat "$out" >&2
    exit 1
  fi
  figures <"$out" >"$work/$2.$3.fig"
}

for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then run "$old" old "$r"; run "$new" new "$r"; else run "$new" new "$r"; run "$old" old "$r"; fi
  echo "round $r of $rounds done" >&2
done

awk -F '\t' -v rounds="$rounds" '
  function median(list, n,   a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  {
    split(FILENAME, p, "/"); split(p[length(p)], q, "."); side = q[1]; round = q[2]
    value[side, round, $1] = $2
    if (!($1 in seen)) { seen[$1] = 1; order[++names] = $1 }
  }
  END {
    printf "%d paired rounds; median of new/old time ratios per figure:\n", rounds
    for (r = 1; r <= rounds; r++) { logsum[r] = 0; count[r] = 0 }
    for (k = 1; k <= names; k++) {
      name = order[k]; list = ""
      for (r = 1; r <= rounds; r++) {
        if (!((("old", r, name) in value) && (("new", r, name) in value)) || value["old", r, name] <= 0) continue
        ratio = value["new", r, name] / value["old", r, name]
        list = list " " ratio; logsum[r] += log(ratio); count[r]++
      }
      if (list != "") printf "  %-45s %.3f\n", name, median(list)
    }
    list = ""
    for (r = 1; r <= rounds; r++) if (count[r] > 0) list = list " " exp(logsum[r] / count[r])
    printf "median of the rounds'\'' ratios (geometric mean of each round): %.3f\n", median(list)
  }' "$work"/old.*.fig "$work"/new.*.fig

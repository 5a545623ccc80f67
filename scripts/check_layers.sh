#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a layer includes a header of a layer above it, naming every offending
# file:line. The layers, lowest first: util, platform, socket, http, then the rooms of app:
# app/core, app/settings, app/hops, app/check, and the two programs app/twin and app/window,
# which stand side by side: neither includes the other. A file of app outside every room
# (app/share, say) stands above all of them. A layer's sources may include their own layer
# and the layers below; none may include tests/, fuzz/ or bench/, which themselves may
# include anything.
# Usage: scripts/check_layers.sh [ROOT]   (ROOT defaults to the project's root)
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

layers=(util platform socket http app/core app/settings app/hops app/check app/twin app/window app)
declare -A rank=(
    [util]=0 [platform]=1 [socket]=2 [http]=3
    [app/core]=4 [app/settings]=5 [app/hops]=6 [app/check]=7 [app/twin]=8 [app/window]=8 [app]=9
)
declare -A outside=([tests]=1 [fuzz]=1 [bench]=1)
order="util < platform < socket < http < app/core < app/settings < app/hops < app/check < app/twin | app/window"

# The layer a project path belongs to: its first component, or for app its room.
layer_of() {
    local path=$1 top=${1%%/*} rest
    if [ "$top" = app ] && [ "$path" != app ]; then
        rest=${path#app/}
        if [ "$rest" != "$path" ] && [ "${rest%%/*}" != "$rest" ] && [ -n "${rank[app/${rest%%/*}]:-}" ]; then
            echo "app/${rest%%/*}"
            return
        fi
    fi
    echo "$top"
}

failures=0
while IFS= read -r -d '' file; do
    dir=$(dirname "$file")
    layer=$(layer_of "$file")
    [ -n "${rank[$layer]:-}" ] || continue
    # "#include", optional spaces after the hash, then "text" or <text>.
    while IFS=: read -r line text; do
        text=${text#*include}
        text=${text#"${text%%[\"<]*}"}
        quote=${text:0:1}
        text=${text:1}
        text=${text%%[\">]*}
        [ -n "$text" ] || continue
        # A quoted include is found beside the including file first (a path starting with
        # a dot always is), then from the root.
        target=$text
        if [ "$quote" = '"' ] && { [ -e "$dir/$text" ] || [ "${text:0:1}" = . ]; }; then
            target="$dir/$text"
        fi
        target=$(realpath -m --relative-to=. -- "$target")
        top=${target%%/*}
        [ "$top" != "$target" ] || continue  # a bare name from outside the project
        other=$(layer_of "$target")
        reason=""
        if [ -n "${outside[$top]:-}" ]; then
            reason="$top/ is not part of any layer"
        elif [ -n "${rank[$other]:-}" ] && [ "${rank[$other]}" -gt "${rank[$layer]}" ]; then
            reason="$other is above $layer"
        elif [ -n "${rank[$other]:-}" ] && [ "${rank[$other]}" -eq "${rank[$layer]}" ] && [ "$other" != "$layer" ]; then
            reason="$other stands beside $layer"
        fi
        if [ -n "$reason" ]; then
            echo "$file:$line: includes $text ($reason)"
            failures=$((failures + 1))
        fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$file" || true)
done < <(find util platform socket http app -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' -o -name '*.cc' -o -name '*.inc' \) -print0 2>/dev/null | sort -z)

if [ "$failures" -gt 0 ]; then
    echo "layer check: $failures include(s) against the order ($order)" >&2
    exit 1
fi
echo "layer check: every include keeps the order ($order)"

#!/usr/bin/env bash
# Fails when a layer includes a header of a layer above it, naming every offending
# file:line. The layers, lowest first: util, platform, socket, http, app. A layer's sources
# may include their own layer and the layers below; none may include tests/, fuzz/ or
# bench/, which themselves may include anything.
# Usage: scripts/check_layers.sh [ROOT]   (ROOT defaults to the project's root)
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

layers=(util platform socket http app)
declare -A rank=()
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done
declare -A outside=([tests]=1 [fuzz]=1 [bench]=1)

failures=0
for layer in "${layers[@]}"; do
    [ -d "$layer" ] || continue
    while IFS= read -r -d '' file; do
        dir=$(dirname "$file")
        # "#include", optional spaces after the hash, then "text" or <text>.
        while IFS=: read -r line text; do
            text=${text#*include}
            text=${text#"${text%%[\"<]*}"}
            quote=${text:0:1}
            text=${text:1}
            text=${text%%[\">]*}
            [ -n "$text" ] || continue
            # A quoted include is found beside the including file first (a path starting
            # with a dot always is), then from the root.
            target=$text
            if [ "$quote" = '"' ] && { [ -e "$dir/$text" ] || [ "${text:0:1}" = . ]; }; then
                target="$dir/$text"
            fi
            target=$(realpath -m --relative-to=. -- "$target")
            top=${target%%/*}
            [ "$top" != "$target" ] || continue  # a bare name from outside the project
            reason=""
            if [ -n "${outside[$top]:-}" ]; then
                reason="$top/ is not part of any layer"
            elif [ -n "${rank[$top]:-}" ] && [ "${rank[$top]}" -gt "${rank[$layer]}" ]; then
                reason="$top is above $layer"
            fi
            if [ -n "$reason" ]; then
                echo "$file:$line: includes $text ($reason)"
                failures=$((failures + 1))
            fi
        done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$file" || true)
    done < <(find "$layer" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' -o -name '*.cc' -o -name '*.inc' \) -print0 | sort -z)
done

if [ "$failures" -gt 0 ]; then
    echo "layer check: $failures include(s) of a higher layer (order: ${layers[*]})" >&2
    exit 1
fi
echo "layer check: no layer includes one above it (${layers[*]})"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Puts the licence line "SPDX-License-Identifier: MIT" at the top of every source file of the
# tree that lacks it (after a "#!" line, and after an XML declaration), in the comment form of
# its language. With --check, changes nothing, lists the files without it and exits 1 when
# there are any.
# Usage: scripts/spdx.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
[ "${1:-}" = --check ] && check=1
tag="SPDX-License-Identifier: MIT"
missing=0
# The source files: code, build files, scripts, manual pages, the completion, the desktop
# entry and the icon. Test data, the packaging's own formats and the documents are not.
files=$(git ls-files '*.cpp' '*.h' '*.c' '*CMakeLists.txt' '*.cmake' '*.sh' '*.bash' '*.1' '*.desktop' \
    '*.svg' '*.xml' test run .ci/run debian/rules debian/tests/loopback-chain)
for f in $files; do
  [ -f "$f" ] || continue
  head -n 3 "$f" | grep -q "$tag" && continue
  missing=1
  if [ "$check" = 1 ]; then
    echo "$f"
    continue
  fi
  case "$f" in
    *.cpp|*.h|*.c) line="// $tag" ;;
    *.1) line=".\\\" $tag" ;;
    *.svg|*.xml) line="<!-- $tag -->" ;;
    *) line="# $tag" ;;
  esac
  first=$(head -n 1 "$f")
  if [[ $first == '#!'* || $first == '<?xml'* ]]; then
    { printf '%s\n%s\n' "$first" "$line"; tail -n +2 "$f"; } >"$f.spdx"
  else
    { printf '%s\n' "$line"; cat "$f"; } >"$f.spdx"
  fi
  chmod --reference="$f" "$f.spdx"
  mv "$f.spdx" "$f"
done
if [ "$check" = 1 ] && [ "$missing" = 1 ]; then exit 1; fi
exit 0

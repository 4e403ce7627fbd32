#!/usr/bin/env bash
# Fails unless every shared library under the given folders can be loaded on
# a kernel with 16 KiB pages: each LOAD segment aligned to at least 16 KiB
# (readelf -lW, Align column). Current Android releases require it.
#   scripts/check-page-size.sh DIR...
set -euo pipefail
min_align=16384
found=0
failed=0
while IFS= read -r -d '' so; do
  found=1
  aligns=$(readelf -lW "$so" | awk '$1 == "LOAD" { print $NF }')
  if [ -z "$aligns" ]; then
    echo "no LOAD segment in $so" >&2
    failed=1
    continue
  fi
  low=$(for a in $aligns; do [ $((a)) -ge $min_align ] || echo $((a)); done | sort -u)
  if [ -n "$low" ]; then
    echo "$so: LOAD segments aligned to $(echo $low) bytes, below $min_align" >&2
    failed=1
  else
    echo "page alignment ok: $so ($(echo $aligns | tr ' ' '\n' | sort -u | tr '\n' ' '))"
  fi
done < <(find "$@" -name '*.so*' -type f -print0)
if [ "$found" = 0 ]; then
  echo "no shared library under $*" >&2
  exit 1
fi
exit "$failed"

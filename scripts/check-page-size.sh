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
  for a in $aligns; do
    if [ $((a)) -lt $min_align ]; then
      echo "$so: LOAD segment aligned to $((a)) bytes, below $min_align" >&2
      failed=1
    fi
  done
  echo "page alignment ok: $so ($(echo "$aligns" | sort -u | tr '\n' ' '))"
done < <(find "$@" -name '*.so*' -type f -print0)
if [ "$found" = 0 ]; then
  echo "no shared library under $*" >&2
  exit 1
fi
exit "$failed"

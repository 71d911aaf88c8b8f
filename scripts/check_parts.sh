#!/usr/bin/env bash
# Checks that formatting part by part gives the bytes of formatting whole, over a corpus of
# real C sources: every *.c and *.h below the given folders is formatted both ways in memory
# (code-format-parts-check; no file is written) with the benchmark's options, cut into parts
# of PART_BYTES (default 1024, code.exe's own; code.exe cuts only files over 64 KiB, the check
# cuts every file it can). Prints one line per file that differs or is refused, then the totals.
#   scripts/check_parts.sh [--part-bytes N] [--jobs N] [--build DIR] FOLDER...
# Files the library cannot format whole within a few minutes (or 4 GiB) are counted apart.
# Run it inside a memory cgroup on a shared machine: whole-file formatting of a big file
# takes memory without bound.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
part_bytes=1024
jobs=4
build="$root/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --part-bytes) part_bytes="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--part-bytes N] [--jobs N] [--build DIR] FOLDER..." >&2; exit 2; }
check="$build/bin/code-format-parts-check"
[ -x "$check" ] || cmake --build "$build" --target code-format-parts-check

export check part_bytes
find "$@" -type f \( -name '*.c' -o -name '*.h' \) -print0 | sort -z |
  xargs -0 -n 1 -P "$jobs" sh -c '
    out=$( (ulimit -v 4194304; timeout 300 "$check" "$part_bytes" "$1" -A1 -a -c -x -j -n) 2>&1) || true
    [ -n "$out" ] || out="failed"
    printf "%s\t%s\n" "$1" "$out"' sh |
  awk -F'\t' '
    { split($2, f, " "); kind = f[1]; count[kind]++; files++
      if (kind != "same") print $1 ": " $2
      else if (f[2] > 1) cut++ }
    END { printf "\n%d files: %d same (%d of them in more than one part)", files, count["same"], cut
          for (k in count) if (k != "same") printf ", %d %s", count[k], k
          printf "\n" }'

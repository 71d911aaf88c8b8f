#!/usr/bin/env bash
# code.exe on standard input against code.exe in place, over the files of the benchmark trees
# (Linux, Open vSwitch, BlueZ; bench/real_trees.sh): each file of a fresh copy of a tree is
# formatted once through `--stdin-name=FILE -` and once in place, with the batch's options,
# and the two must be the same bytes with the same exit status. Prints a line per tree and
# each file that differs.
#   scripts/stdin-check.sh [--bin DIR] [--cache DIR] [--trees NAMES] [--jobs N]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$root/build/bin"
cache="${HOME:-/tmp}/.cache/tarvelin-trees"
trees="linux,openvswitch,bluez"
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin="$(cd "$2" && pwd)"; shift 2 ;;
    --cache) cache="$2"; shift 2 ;;
    --trees) trees="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    *) echo "usage: $0 [--bin DIR] [--cache DIR] [--trees NAMES] [--jobs N]" >&2; exit 2 ;;
  esac
done
[ -x "$bin/code.exe" ] || { echo "no $bin/code.exe: build first" >&2; exit 2; }
# shellcheck source=scripts/debian-trees.sh
. "$root/scripts/debian-trees.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-stdin-XXXXXX")
trap 'rm -rf "$work"' EXIT

# One file: its text through standard input (as the file it is, in its folder), then the file
# in place; "same" or "differs" with both statuses, and the path.
one() {
  local file="$1" out status_in=0 status_file=0
  out="$file.stdin-out"
  "$bin/code.exe" -A1 -a -c -x -j -n --stdin-name="$file" - <"$file" >"$out" 2>/dev/null ||
    status_in=$?
  "$bin/code.exe" -A1 -a -c -x -j -n "$file" 2>/dev/null || status_file=$?
  if [ "$status_in" = "$status_file" ] && cmp -s "$out" "$file"; then
    echo "same $status_file"
  else
    echo "differs $status_in/$status_file $file"
  fi
  rm -f "$out"
}
export -f one
export bin

failed=0
IFS=',' read -r -a names <<<"$trees"
for name in "${names[@]}"; do
  fetch_tree "$cache" "$name"
  cp -a "$cache/$name" "$work/$name"
  start=$(date +%s)
  find "$work/$name" -type f \( -name '*.c' -o -name '*.h' \) -print0 |
    xargs -0 -n1 -P"$jobs" bash -c 'one "$1"' _ >"$work/$name.out"
  same=$(grep -c '^same' "$work/$name.out" || true)
  refused=$(grep -c '^same [^0]' "$work/$name.out" || true)
  differs=$(grep -c '^differs' "$work/$name.out" || true)
  echo "$name: $((same + differs)) files, $same the same ($refused of them refused both ways), $differs differ, $(( $(date +%s) - start )) s"
  grep '^differs' "$work/$name.out" || true
  [ "$differs" = 0 ] || failed=1
  rm -rf "${work:?}/$name"
done
exit "$failed"

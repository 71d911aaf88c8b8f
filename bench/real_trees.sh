#!/usr/bin/env bash
# Real trees, side by side with clang-format-16 in the same style, in one run: for each tree,
# `tarvelin --tidy -r TREE` (both passes) on a fresh copy of the tree as shipped, against
# `xargs -0 -n1 -P$(nproc) clang-format-16 -i` over a fresh copy of the same files as pass 1
# leaves them. The contenders take turns (A, B, A, B, ...); copies are made and synced outside
# the timing; each row gives the median of the runs and the ratio of the medians. The same
# tidy again without a journal (its home made impossible) gives the journal's share of the
# run's time: (with - without) / with, of the medians.
#
#   bench/real_trees.sh [--runs N] [--cpus LIST] [--cache DIR] [--bin DIR] [--trees NAMES] [--window]
#
#   --runs N      timed runs of each contender (default 3)
#   --cpus LIST   run everything under `taskset -c LIST` (for example 0,1 for two cores)
#   --cache DIR   where the unpacked trees are kept between runs (default ~/.cache/tarvelin-trees)
#   --bin DIR     the folder of tarvelin and code.exe (default build/bin)
#   --trees NAMES comma-separated, of: linux, openvswitch, bluez (default all three)
#   --window      also the window's row: Linux's kernel/ as one folder (the folder's own files,
#                 no folders below) through the real main window on a virtual X server
#                 (xvfb-run), press to the last formatter's end, measured by
#                 tarvelin-window-drive (in --bin, built with -DTARVELIN_BUILD_BENCH=ON), against
#                 the same xargs line over that folder's files after pass 1
#
# The trees come from Debian's source packages (linux-source-6.1: kernel/ lib/ mm/ fs/ext4/
# crypto/ as one tree; openvswitch-source: lib/ and include/; bluez-source: whole), fetched
# with `apt-get download` on first use. Prints a Markdown table.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs=3
cpus=""
cache="${HOME:-/tmp}/.cache/tarvelin-trees"
bin="$root/build/bin"
trees="linux,openvswitch,bluez"
window=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --cpus) cpus="$2"; shift 2 ;;
    --cache) cache="$2"; shift 2 ;;
    --bin) bin="$(cd "$2" && pwd)"; shift 2 ;;
    --trees) trees="$2"; shift 2 ;;
    --window) window=1; shift ;;
    *) echo "usage: $0 [--runs N] [--cpus LIST] [--cache DIR] [--bin DIR] [--trees NAMES] [--window]" >&2; exit 2 ;;
  esac
done
command -v clang-format-16 >/dev/null || { echo "clang-format-16 is needed (apt-get install clang-format-16)" >&2; exit 2; }
[ -x "$bin/tarvelin" ] || { echo "no $bin/tarvelin: build first (scripts/test.sh or cmake)" >&2; exit 2; }
if [ "$window" = 1 ]; then
  [ -x "$bin/tarvelin-window-drive" ] || { echo "no $bin/tarvelin-window-drive: build with -DTARVELIN_BUILD_BENCH=ON" >&2; exit 2; }
  command -v xvfb-run >/dev/null || { echo "the window's row needs xvfb-run (apt-get install xvfb)" >&2; exit 2; }
fi
style="$root/bench/reference-style.yaml"
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
jobs=$("${pin[@]}" nproc)

# The trees, fetched and unpacked once; and each as pass 1 leaves it.
# shellcheck source=scripts/debian-trees.sh
. "$root/scripts/debian-trees.sh"
fetch() { fetch_tree "$cache" "$1"; }
passOne() { pass_one_tree "$cache" "$1" "$bin"; }

seconds() { date +%s.%N; }
# clang-format-16 over the *.c/*.h of the current folder (with DEPTH, only so deep), timed
# into file $1.
peer() {
  local into="$1"; shift
  local start
  start=$(seconds)
  find . "$@" -type f \( -name '*.c' -o -name '*.h' \) -not -name '.*' -print0 |
    "${pin[@]}" xargs -0 -n1 -P"$jobs" clang-format-16 -i --style="file:$style" 2>/dev/null || true
  echo "$(seconds) - $start" | bc >>"$into"
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "| tree | files | tarvelin --tidy -r | clang-format-16 (xargs -P$jobs) | ratio | without the journal | the journal's share |"
echo "|---|---:|---:|---:|---:|---:|---:|"
IFS=, read -r -a names <<<"$trees"
for name in "${names[@]}"; do
  fetch "$name"
  passOne "$name"
  files=$(find "$cache/$name" -type f \( -name '*.c' -o -name '*.h' \) -not -name '.*' | wc -l)
  : >"$work/a"
  : >"$work/b"
  : >"$work/c"
  for ((i = 0; i < runs; i++)); do
    # With its journal (in a home of this script's own), and without one.
    for state in "$work/state" /dev/null; do
      rm -rf "$work/tree"
      cp -a "$cache/$name" "$work/tree"
      sync
      start=$(seconds)
      XDG_RUNTIME_DIR="$work" XDG_STATE_HOME="$state" "${pin[@]}" "$bin/tarvelin" --tidy -r "$work/tree" >/dev/null 2>&1 || true
      echo "$(seconds) - $start" | bc >>"$work/$([ "$state" = /dev/null ] && echo c || echo a)"
    done
    rm -rf "$work/tree"
    cp -a "$cache/$name.pass1" "$work/tree"
    sync
    (cd "$work/tree" && peer "$work/b")
  done
  a=$(median <"$work/a")
  b=$(median <"$work/b")
  c=$(median <"$work/c")
  printf '| %s | %s | %.2f s | %.2f s | %.2f× | %.2f s | %.1f %% |\n' "$name" "$files" "$a" "$b" \
    "$(echo "$a / $b" | bc -l)" "$c" "$(echo "($a - $c) * 100 / $a" | bc -l)"
done

# The window's row: one folder, as the window tidies it (pass 1 of every file, then one
# formatter per file), through the real window.
if [ "$window" = 1 ]; then
  fetch linux
  passOne linux
  files=$(find "$cache/linux/kernel" -maxdepth 1 -type f \( -name '*.c' -o -name '*.h' \) -not -name '.*' | wc -l)
  first=$(cd "$cache/linux/kernel" && ls -- *.c | head -n 1)
  : >"$work/a"
  : >"$work/b"
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/tree"
    mkdir "$work/tree"
    find "$cache/linux/kernel" -maxdepth 1 -type f -exec cp -a {} "$work/tree/" \;
    sync
    XDG_RUNTIME_DIR="$work" "${pin[@]}" xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
      "$bin/tarvelin-window-drive" whole "$work/tree/$first" "$work/whole" >/dev/null 2>&1 || true
    cat "$work/whole" >>"$work/a"
    rm -rf "$work/tree"
    mkdir "$work/tree"
    find "$cache/linux.pass1/kernel" -maxdepth 1 -type f -exec cp -a {} "$work/tree/" \;
    sync
    (cd "$work/tree" && peer "$work/b" -maxdepth 1)
  done
  a=$(median <"$work/a")
  b=$(median <"$work/b")
  printf '| %s | %s | %.2f s | %.2f s | %.2f× | | |\n' "linux kernel/, the window" "$files" "$a" "$b" "$(echo "$a / $b" | bc -l)"
fi

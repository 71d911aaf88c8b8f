#!/usr/bin/env bash
# `tarvelin --check --diff` against `tarvelin --tidy`, over the benchmark trees (Linux, Open
# vSwitch, BlueZ; bench/real_trees.sh): the diff of a fresh copy of a tree, applied with
# `patch -p0`, must give byte for byte the tree that --tidy -r makes of another fresh copy.
# Prints a line per tree: the files the diff changes, its size, and whether the trees agree.
#   scripts/check-diff.sh [--bin DIR] [--cache DIR] [--trees NAMES]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$root/build/bin"
cache="${HOME:-/tmp}/.cache/tarvelin-trees"
trees="linux,openvswitch,bluez"
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin="$(cd "$2" && pwd)"; shift 2 ;;
    --cache) cache="$2"; shift 2 ;;
    --trees) trees="$2"; shift 2 ;;
    *) echo "usage: $0 [--bin DIR] [--cache DIR] [--trees NAMES]" >&2; exit 2 ;;
  esac
done
[ -x "$bin/tarvelin" ] || { echo "no $bin/tarvelin: build first" >&2; exit 2; }
command -v patch >/dev/null || { echo "patch is needed (apt-get install patch)" >&2; exit 2; }
# shellcheck source=scripts/debian-trees.sh
. "$root/scripts/debian-trees.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-diff-XXXXXX")
trap 'rm -rf "$work"' EXIT

failed=0
IFS=',' read -r -a names <<<"$trees"
for name in "${names[@]}"; do
  fetch_tree "$cache" "$name"
  mkdir "$work/patched" "$work/tidied"
  cp -a "$cache/$name" "$work/patched/$name"
  cp -a "$cache/$name" "$work/tidied/$name"
  start=$(date +%s)
  status=0
  (cd "$work/patched" && "$bin/tarvelin" --check --diff -q -r "$name" >"$work/$name.diff") ||
    status=$?
  seconds=$(( $(date +%s) - start ))
  [ "$status" -le 1 ] || { echo "$name: --check --diff ended with $status" >&2; failed=1; }
  (cd "$work/patched" && patch -p0 -s --no-backup-if-mismatch <"$work/$name.diff") ||
    { echo "$name: patch did not apply the diff" >&2; failed=1; }
  (cd "$work/tidied" && "$bin/tarvelin" --tidy -q -r "$name") || true
  if diff -r "$work/patched/$name" "$work/tidied/$name" >"$work/$name.rest"; then
    verdict="the same bytes"
  else
    verdict="DIFFER: $(grep -c '^diff\|^Only' "$work/$name.rest") files"
    failed=1
  fi
  echo "$name: the diff changes $(grep -c '^+++ ' "$work/$name.diff") files," \
    "$(stat -c %s "$work/$name.diff") bytes, made in $seconds s; patched and tidied trees: $verdict"
  rm -rf "$work/patched" "$work/tidied"
done
exit "$failed"

#!/usr/bin/env bash
# Kills runs at random moments and checks that --undo always brings the tree back.
#
#   scripts/undo_kill.sh [--kills N] [--bin DIR] [--source DIR] [--folders N]
#
# The tree is a folder with N subfolders (six by default), each holding the source files
# (default: tests/data/parts, with empty lines put back in every other line so that pass 1
# changes every file), one file of each folder private (0600), one executable (0755), one
# with an extended attribute (user.kept). Each round starts `tarvelin --tidy -r` on the tree
# and after a random time sends SIGKILL to the run, or to the run and every code.exe it
# started, or to one code.exe only: half the rounds within the first 150 ms (the run's first
# folders, its journal beginning), the others up to 1.5 s. About one round in three removes
# the tree and makes it again at the same path first (another tree to the journal); the
# others start on the tree as the last undo left it. Once every process of the round has
# ended, `tarvelin --undo TREE` must leave each file byte for byte, with its mode and
# attributes, as it was before the round, nothing else in the tree, and each file it put
# back with a modification time not older than the undo's start (one it did not touch keeps
# its own). A run killed before its journal kept anything replaced nothing: the tree must be
# as before without an undo (an undo would redo the last one, as a second --undo does).
# The journal lives in a state folder of the script's own. Prints one line per failed round
# and a closing count; exits 1 if any round failed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kills=1000
bin="$root/build/bin"
source="$root/tests/data/parts"
folders=6
while [ $# -gt 0 ]; do
  case "$1" in
    --kills) kills="$2"; shift 2 ;;
    --bin) bin="$(cd "$2" && pwd)"; shift 2 ;;
    --source) source="$(cd "$2" && pwd)"; shift 2 ;;
    --folders) folders="$2"; shift 2 ;;
    *) echo "usage: $0 [--kills N] [--bin DIR] [--source DIR] [--folders N]" >&2; exit 2 ;;
  esac
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
tree="$work/tree"
for ((i = 1; i <= folders; i++)); do
  mkdir -p "$work/original/sub$i"
  for f in "$source"/*.[ch]; do
    awk '{ print; if (NR % 2) print "" }' "$f" >"$work/original/sub$i/$(basename "$f")"
  done
  set -- "$work/original/sub$i"/*
  chmod 600 "$1"
  chmod 755 "$2"
  python3 -c 'import os, sys; os.setxattr(sys.argv[1], "user.kept", b"sub" + sys.argv[2].encode())' "$3" "$i"
done
cp "$source"/*.[ch] "$work/original/"

# Every file of the tree $1, hidden ones too, one line each: its path, digest, mode and
# attributes; with "times", its modification time in nanoseconds instead.
snapshot() {
  python3 - "$1" "${2:-}" <<'PY'
import hashlib, os, sys
top, times = sys.argv[1], sys.argv[2] == "times"
for folder, subfolders, files in sorted(os.walk(top)):
    subfolders.sort()
    for name in sorted(files):
        path = os.path.join(folder, name)
        info = os.lstat(path)
        shown = os.path.relpath(path, top)
        if times:
            print(shown, info.st_mtime_ns)
            continue
        with open(path, "rb") as f:
            digest = hashlib.md5(f.read()).hexdigest()
        attributes = ",".join(f"{a}={os.getxattr(path, a, follow_symlinks=False).hex()}"
                              for a in sorted(os.listxattr(path, follow_symlinks=False)))
        print(shown, digest, oct(info.st_mode), attributes)
PY
}

# The files of the tree whose modification time moved from $1 (a "times" snapshot) to one
# older than $2 nanoseconds: put back, but not with the undo's time.
stale_times() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
before = dict(line.split() for line in sys.argv[1].splitlines())
undo_start = int(sys.argv[3])
for line in sys.argv[2].splitlines():
    name, time = line.split()
    if before.get(name) != time and int(time) < undo_start:
        print(name, time, "before the undo's start", undo_start)
PY
}

# The formatters of this script's runs: processes of this script's programs working in its
# tree (no one else's formatter is ever touched).
formatters() {
  for pid in $(pgrep -f "^$bin/code" || true); do
    case "$(readlink "/proc/$pid/cwd" 2>/dev/null)" in
      "$tree" | "$tree"/*) echo "$pid" ;;
    esac
  done
  return 0
}

# Whether any process still works in the tree: a formatter, or one a killed run had forked
# and not yet turned into a formatter (its command line still the run's).
busy_in_tree() {
  for cwd in /proc/[0-9]*/cwd; do
    case "$(readlink "$cwd" 2>/dev/null)" in
      "$tree" | "$tree"/*) return 0 ;;
    esac
  done
  return 1
}

# The journal folder of the newest run, if any.
newest_run() {
  ls "$XDG_STATE_HOME/tarvelin" 2>/dev/null | grep '^run-' | sort | tail -1 || true
}

failed=0
remade=0
early=0
untouched=0
for ((round = 1; round <= kills; round++)); do
  if [ "$round" -eq 1 ] || [ $((RANDOM % 3)) -eq 0 ]; then
    rm -rf "$tree"
    cp -a "$work/original" "$tree"
    remade=$((remade + 1))
  fi
  before="$(snapshot "$tree")"
  before_times="$(snapshot "$tree" times)"
  last="$(newest_run)"
  "$bin/tarvelin" --tidy -r "$tree" >/dev/null 2>&1 &
  run=$!
  if [ $((round % 2)) -eq 0 ]; then
    early=$((early + 1))
    sleep "$(awk -v r="$RANDOM" 'BEGIN { printf "%.3f", (r % 150) / 1000 }')"
  else
    sleep "$(awk -v r="$RANDOM" 'BEGIN { printf "%.3f", 0.15 + (r % 1350) / 1000 }')"
  fi
  case $((RANDOM % 3)) in
    0) kill -KILL "$run" 2>/dev/null || true ;;
    1) kill -KILL "$run" 2>/dev/null || true; formatters | xargs -r kill -KILL 2>/dev/null || true ;;
    2) formatters | shuf -n 1 | xargs -r kill -KILL 2>/dev/null || true ;;
  esac
  wait "$run" 2>/dev/null || true
  # Formatters of a killed run go on to their end; wait for them, and for any process a
  # killed run forked on its way to a formatter.
  while busy_in_tree; do
    sleep 0.05
  done
  newest="$(newest_run)"
  journal="$XDG_STATE_HOME/tarvelin/$newest"
  if [ "$newest" = "$last" ] || { [ ! -e "$journal/size" ] && [ ! -e "$journal/folders" ]; }; then
    # Killed before its journal noted a folder: nothing of the tree was touched.
    untouched=$((untouched + 1))
    undo_start=0
    : >"$work/undo.err"
  else
    undo_start="$(date +%s%N)"
    # The file system's clock lags the system's by a tick at most.
    undo_start=$((undo_start - 20000000))
    "$bin/tarvelin" --undo "$tree" >/dev/null 2>"$work/undo.err" || true
  fi
  after="$(snapshot "$tree")"
  stale="$(stale_times "$before_times" "$(snapshot "$tree" times)" "$undo_start")"
  if [ "$before" != "$after" ] || [ -n "$stale" ]; then
    failed=$((failed + 1))
    echo "round $round: not as before"
    diff <(echo "$before") <(echo "$after") | head -5 || true
    echo "$stale" | head -3
    tail -3 "$work/undo.err"
  fi
done
echo "$kills rounds ($early killed within 150 ms, $remade on a tree made again, $untouched killed before the run noted a folder), $failed not brought back"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# Kills runs at random moments and checks that --undo always brings the folder back.
#
#   scripts/undo_kill.sh [--kills N] [--bin DIR] [--source DIR]
#
# Each round copies a source folder (default: tests/data/parts, with empty lines put back in
# every other line so that pass 1 changes every file), starts `tarvelin --tidy` on it, and
# after a random time (0-1.5 s) sends SIGKILL to the run, or to the run and every code.exe it
# started, or to one code.exe only. Once every process of the round has ended, `tarvelin
# --undo` on the folder must leave each file byte for byte, and with its mode and modification
# time, as it was before the round. The journal lives in a state folder of the script's own.
# Prints one line per failed round and a closing count; exits 1 if any round failed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kills=1000
bin="$root/build/bin"
source="$root/tests/data/parts"
while [ $# -gt 0 ]; do
  case "$1" in
    --kills) kills="$2"; shift 2 ;;
    --bin) bin="$(cd "$2" && pwd)"; shift 2 ;;
    --source) source="$(cd "$2" && pwd)"; shift 2 ;;
    *) echo "usage: $0 [--kills N] [--bin DIR] [--source DIR]" >&2; exit 2 ;;
  esac
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
mkdir -p "$work/original"
for f in "$source"/*.[ch]; do
  awk '{ print; if (NR % 2) print "" }' "$f" >"$work/original/$(basename "$f")"
done

# Content digest, mode and modification time of every file of folder $1, one line each.
snapshot() {
  (cd "$1" && for f in *; do printf '%s %s %s\n' "$f" "$(md5sum <"$f" | cut -c1-32)" "$(stat -c '%a %Y' "$f")"; done)
}

# The formatters of this script's runs: processes of this script's programs working in its
# folder (no one else's formatter is ever touched).
formatters() {
  for pid in $(pgrep -f "^$bin/code" || true); do
    [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$work/dir" ] && echo "$pid"
  done
  return 0
}

failed=0
for ((round = 1; round <= kills; round++)); do
  rm -rf "$work/dir"
  cp -a "$work/original" "$work/dir"
  before="$(snapshot "$work/dir")"
  "$bin/tarvelin" --tidy "$work/dir" >/dev/null 2>&1 &
  run=$!
  sleep "$(awk -v r="$RANDOM" 'BEGIN { printf "%.3f", (r % 1500) / 1000 }')"
  case $((RANDOM % 3)) in
    0) kill -KILL "$run" 2>/dev/null || true ;;
    1) kill -KILL "$run" 2>/dev/null || true; formatters | xargs -r kill -KILL 2>/dev/null || true ;;
    2) formatters | shuf -n 1 | xargs -r kill -KILL 2>/dev/null || true ;;
  esac
  wait "$run" 2>/dev/null || true
  # Formatters of a killed run go on to their end; wait for them.
  while [ -n "$(formatters)" ]; do
    sleep 0.05
  done
  "$bin/tarvelin" --undo "$work/dir" >/dev/null 2>"$work/undo.err" || true
  after="$(snapshot "$work/dir")"
  if [ "$before" != "$after" ]; then
    failed=$((failed + 1))
    echo "round $round: not as before"
    diff <(echo "$before") <(echo "$after") | head -5
    tail -3 "$work/undo.err"
  fi
done
echo "$kills rounds, $failed not brought back"
[ "$failed" -eq 0 ]

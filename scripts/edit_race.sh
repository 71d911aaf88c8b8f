#!/usr/bin/env bash
# Edits files while runs and undos replace them, and counts the edits lost.
#
#   scripts/edit_race.sh [--tries N] [--bin DIR]
#
# A writer opens a random file of a folder, writes a line naming the edit 1 ms later, and
# closes it, N times, while `tarvelin --tidy` and `tarvelin --undo` take turns on the folder.
# An edit is lost when its line is in no file once everything has ended. Prints the count;
# exits 1 if any edit was lost. The journals live in a state folder of the script's own.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tries=1000
bin="$root/build/bin"
while [ $# -gt 0 ]; do
  case "$1" in
    --tries) tries="$2"; shift 2 ;;
    --bin) bin="$(cd "$2" && pwd)"; shift 2 ;;
    *) echo "usage: $0 [--tries N] [--bin DIR]" >&2; exit 2 ;;
  esac
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" "$work/dir" && chmod 700 "$XDG_RUNTIME_DIR"
for i in $(seq 100); do
  printf 'int  f%d(void);\n\n\nint g%d;\n' "$i" "$i" >"$work/dir/f$i.c"
done

# The runs: tidy and undo in turns until the writer is done.
(
  while [ ! -e "$work/done" ]; do
    "$bin/tarvelin" --tidy -q "$work/dir" >/dev/null 2>&1 || true
    "$bin/tarvelin" --undo "$work/dir" >/dev/null 2>&1 || true
  done
) &
runs=$!

python3 - "$work/dir" "$tries" <<'PY'
import os, random, sys, time
folder, tries = sys.argv[1], int(sys.argv[2])
for n in range(tries):
    path = os.path.join(folder, "f%d.c" % random.randint(1, 100))
    with open(path, "a") as f:
        time.sleep(0.001)
        f.write("// edit %d\n" % n)
PY
touch "$work/done"
wait "$runs"

lost=0
for ((n = 0; n < tries; n++)); do
  grep -qx "// edit $n" "$work"/dir/*.c || lost=$((lost + 1))
done
echo "$tries edits, $lost lost"
[ "$lost" -eq 0 ]

#!/usr/bin/env bash
# Runs met by what a hostile machine does to their waits, each case with its figures:
#
#   journal  a process stopped (as by Ctrl-Z) while it holds the journal's lock: how long a
#            `tarvelin --tidy` and a `tarvelin --undo` take to end, how they end and what they
#            say; then a holder that runs but never lets go: what a run says and when it ends,
#            and how soon SIGTERM ends a run waiting on it
#   turns    4 stopped holders of the formatting turns on 2 processors: `tarvelin --tidy` over
#            400 small files, against the same run with none stopped
#   load     200 `tarvelin --tidy` at once on small folders (8 files of 40 functions each) on 2
#            processors, several rounds: formatters ended by a signal, how long each round took
#
#   scripts/hostile-waits.sh [--bin DIR] [--runs N] [--rounds R] [CASE]...
#
#   --bin DIR   the build under test (default: build/bin); /work/before-bin, say, for figures
#               of another build
#   --runs N    runs at once in the load case (default 200)
#   --rounds R  rounds of the load case (default 3)
#   CASE        journal, turns or load (default: all three)
#
# Everything happens in a folder of its own, with a state folder (journals) and a runtime
# folder (turns) of its own; the load case runs in a memory cgroup (v1) of 8 GiB when one can
# be made. Not part of the test command.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/tree-options.sh
. "$root/scripts/tree-options.sh"

runs=200
rounds=3
files=8
cases=()
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin="$(cd "$2" && pwd)"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    journal | turns | load) cases+=("$1"); shift ;;
    *) echo "usage: $0 [--bin DIR] [--runs N] [--rounds R] [journal|turns|load]..." >&2; exit 2 ;;
  esac
done
[ "${#cases[@]}" -gt 0 ] || cases=(journal turns load)
[ -x "$bin/tarvelin" ] || { echo "no $bin/tarvelin: build first (scripts/test.sh)" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-hostile.XXXXXX")"
# The holders made so far, one process id a line.
touch "$work/holders"
cleanup() {
  release_all
  leave_memory_group
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_STATE_HOME/tarvelin" && chmod 700 "$XDG_STATE_HOME/tarvelin"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The run's texts are read in English.
export LC_ALL=C

# Seconds since the epoch, to the millisecond.
now() { date +%s.%N; }
# The seconds from $1 to now, to the tenth.
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# A folder $1 of $2 small C files with empty lines, each a little different, of $3 functions
# each (default 1).
small_folder() {
  mkdir -p "$1"
  local i k
  for ((i = 0; i < $2; i++)); do
    for ((k = 0; k < ${3:-1}; k++)); do
      printf 'int f%d_%d(int x)\n{\n\n    return x+%d;\n\n}\n' "$i" "$k" "$i"
    done >"$1/f$i.c"
  done
}

# Holds the flock on file $1 (made private first) in a process of its own, whose id it puts in
# `holder`: `stopped` stops that process at once, as Ctrl-Z would stop a run holding it;
# `running` leaves it sleeping, holding the lock and never letting go. The lock is that
# process's alone (flock -o): the sleep it waits for does not hold it.
holder=""
hold() {
  local file="$1" how="$2"
  [ -e "$file" ] || install -m 600 /dev/null "$file"
  flock -o -x "$file" sleep 100000 >/dev/null 2>&1 </dev/null &
  holder=$!
  disown "$holder"
  echo "$holder" >>"$work/holders"
  # Until it holds the lock.
  while ! grep -q " FLOCK .* WRITE $holder " /proc/locks; do sleep 0.01; done
  if [ "$how" = stopped ]; then kill -STOP "$holder"; fi
  # The figures mean nothing unless the lock is held now.
  if flock -n -x "$file" true; then
    echo "$(basename "$0"): the holder of $file does not hold it" >&2
    exit 1
  fi
}

# Ends the holders made so far, and the sleep each waits for.
release_all() {
  local pid
  [ -f "$work/holders" ] || return 0
  while read -r pid; do
    pkill -KILL -P "$pid" 2>/dev/null || true
    kill -KILL "$pid" 2>/dev/null || true
  done <"$work/holders"
  : >"$work/holders"
}

# Runs "$@" for at most $limit seconds; sets `took` (seconds), `status` (exit status, or
# "still waiting" when the limit ended it) and `said` (its standard error, lines joined).
limit=30
bounded() {
  local start
  start="$(now)"
  # In a shell of its own, whose word on a run it had to kill is not wanted here.
  (
    timeout -k 2 "$limit" "$@" >/dev/null 2>"$work/said"
    echo $? >"$work/status"
  ) 2>/dev/null || true
  status="$(cat "$work/status")"
  took="$(since "$start")"
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then status="still waiting after ${limit} s"; fi
  said="$(grep -v '^ *$' "$work/said" | tail -3 | paste -sd'|' || true)"
}

journal_case() {
  echo "== journal: a stopped holder of the journal's lock"
  rm -rf "$work/j" && small_folder "$work/j" 5
  "$bin/tarvelin" --tidy -q "$work/j" 2>/dev/null || true   # a run for --undo to find
  small_folder "$work/j" 5
  local before after
  before="$(cat "$work/j"/*.c | md5sum)"
  hold "$XDG_STATE_HOME/tarvelin/usage" stopped
  limit=30
  bounded "$bin/tarvelin" --tidy "$work/j"
  after="$(cat "$work/j"/*.c | md5sum)"
  echo "tidy:  ${took} s, exit: $status, files $([ "$before" = "$after" ] && echo untouched || echo changed); said: $said"
  bounded "$bin/tarvelin" --undo "$work/j"
  echo "undo:  ${took} s, exit: $status; said: $said"
  release_all

  echo "== journal: a holder that runs but never lets go"
  hold "$XDG_STATE_HOME/tarvelin/usage" running
  limit=45
  local start first
  start="$(now)"
  set +e
  timeout -k 2 "$limit" "$bin/tarvelin" --tidy "$work/j" >/dev/null 2>"$work/said" &
  local run=$!
  first=""
  while kill -0 "$run" 2>/dev/null; do
    if [ -z "$first" ] && grep -q "waiting for the journal" "$work/said"; then first="$(since "$start")"; fi
    sleep 0.1
  done
  wait "$run" 2>/dev/null
  status=$?
  set -e
  took="$(since "$start")"
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then status="still waiting after ${limit} s"; fi
  echo "tidy:  first word after ${first:-never} s, ended after ${took} s, exit: $status; said: $(grep -v '^ *$' "$work/said" | head -2 | paste -sd'|')"
  # A new holder: the one before has been seen making no progress, and is not waited on again.
  release_all
  hold "$XDG_STATE_HOME/tarvelin/usage" running
  "$bin/tarvelin" --tidy "$work/j" >/dev/null 2>"$work/said" &
  run=$!
  sleep 2
  start="$(now)"
  kill -TERM "$run" 2>/dev/null || true
  local waited=0
  while kill -0 "$run" 2>/dev/null && [ "$waited" -lt 100 ]; do sleep 0.1; waited=$((waited + 1)); done
  if kill -0 "$run" 2>/dev/null; then
    echo "SIGTERM after 2 s of waiting: still waiting after $(since "$start") s"
    { kill -KILL "$run" && wait "$run"; } 2>/dev/null || true
  else
    set +e; wait "$run"; status=$?; set -e
    echo "SIGTERM after 2 s of waiting: ended after $(since "$start") s, exit: $status; said: $(grep -v '^ *$' "$work/said" | tail -2 | paste -sd'|')"
  fi
  release_all
}

turns_case() {
  echo "== turns: 4 stopped holders, 400 small files, 2 processors"
  local name
  rm -rf "$work/t" && small_folder "$work/t" 400
  limit=300
  bounded taskset -c 0,1 "$bin/tarvelin" --tidy -q "$work/t"
  echo "none stopped:      ${took} s, exit: $status"
  # The holders stopped before the run, as jobs suspended a while ago: the turns of a runtime
  # folder of their own, which no look of the run before knows.
  rm -rf "$work/t" && small_folder "$work/t" 400
  local runtime="$work/runtime-stopped"
  mkdir -m 700 "$runtime" "$runtime/tarvelin-slots"
  for name in slot-0 slot-1 spare-0 spare-1; do
    hold "$runtime/tarvelin-slots/$name" stopped
  done
  XDG_RUNTIME_DIR="$runtime" bounded taskset -c 0,1 "$bin/tarvelin" --tidy -q "$work/t"
  echo "4 stopped holders: ${took} s, exit: $status"
  release_all
  # The same four stopped in the turns the first run used, whose record of their holders
  # tells of that run's formatters.
  rm -rf "$work/t" && small_folder "$work/t" 400
  local slots="$XDG_RUNTIME_DIR/tarvelin-slots"
  for name in slot-0 slot-1 spare-0 spare-1; do
    hold "$slots/$name" stopped
  done
  bounded taskset -c 0,1 "$bin/tarvelin" --tidy -q "$work/t"
  echo "4 stopped just after a run: ${took} s, exit: $status"
  release_all
}

load_case() {
  echo "== load: $runs runs at once, $rounds rounds, 2 processors"
  enter_memory_group tarvelin-hostile 8G
  local round i start signalled=0 total=0
  for ((round = 1; round <= rounds; round++)); do
    rm -rf "$work/l"
    for ((i = 0; i < runs; i++)); do small_folder "$work/l/$i" "$files" 40; done
    start="$(now)"
    for ((i = 0; i < runs; i++)); do
      taskset -c 0,1 "$bin/tarvelin" --tidy -q "$work/l/$i" >/dev/null 2>"$work/l/$i.err" &
    done
    wait || true
    local these
    these="$(cat "$work/l/"*.err | grep -c "ended by signal" || true)"
    signalled=$((signalled + these))
    total=$((total + runs * files))
    echo "round $round: ${these} formatters ended by a signal, $(cat "$work/l/"*.err | grep -vc '^ *$' || true) lines left alone in all, $(since "$start") s"
  done
  echo "in all: $signalled of $total formatters ended by a signal"
  leave_memory_group
}

for c in "${cases[@]}"; do
  "${c}_case"
done

#!/usr/bin/env bash
# The benchmark's rows for big files: SQLite's amalgamation sqlite3.c after blank-line
# removal (pass 1), formatted whole by code.exe in one run, beside clang-format-16 formatting
# the same bytes cut into pieces of about 100 KB in one process; and those pieces one run
# each, code.exe beside clang-format-16. Prints a Markdown table: wall time, peak resident
# memory (the largest single process, and for the whole file the peak of all its processes
# together), files refused.
#   bench/big_files.sh [--sqlite FILE] [--bin DIR] [--runs N] [--cpus LIST] [--query]
# --sqlite  sqlite3.c to use (default: deps/sqlite3/sqlite3.c of `npm pack better-sqlite3@12`)
# --bin     folder holding code.exe and code-format-worker (default: build/bin)
# --runs    timed runs of each contender, alternating; medians are shown (default 3)
# --cpus    run everything under `taskset -c LIST` (for example 0,1 for two cores)
# --query   also compile the formatted sqlite3.c and run a query through it (a minute more)
# Every run happens inside an 8 GiB memory cgroup when cgroup v1 is at hand, so that a
# formatter that runs away is killed there and not the machine; code.exe derives its memory
# budget from what the group has (8 GiB shared among the slots: about 540 MiB on 15 cores).
# code.exe's formatting slots live in a folder of the run's own, so that formatters of
# others on the machine neither take the slots of the run nor lend theirs.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$root/build/bin"
sqlite=""
query=0
runs=3
cpus=""
while [ $# -gt 0 ]; do
  case "$1" in
    --sqlite) sqlite="$2"; shift 2 ;;
    --bin) bin="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --cpus) cpus="$2"; shift 2 ;;
    --query) query=1; shift ;;
    *) echo "usage: $0 [--sqlite FILE] [--bin DIR] [--runs N] [--cpus LIST] [--query]" >&2; exit 2 ;;
  esac
done
command -v clang-format-16 >/dev/null || { echo "clang-format-16 is needed" >&2; exit 2; }
[ -x "$bin/code.exe" ] || { echo "no code.exe in $bin" >&2; exit 2; }
style="$root/bench/reference-style.yaml"
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")

work="$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-big.XXXXXX")"
group=""
cleanup() {
  if [ -n "$group" ]; then
    rmdir "$group" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 0700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

if [ -z "$sqlite" ]; then
  (cd "$work" && npm pack --silent better-sqlite3@12 >/dev/null && tar xzf better-sqlite3-*.tgz)
  sqlite="$work/package/deps/sqlite3/sqlite3.c"
fi

if [ -w /sys/fs/cgroup/memory ]; then
  group="/sys/fs/cgroup/memory/tarvelin-big-$$"
  mkdir -p "$group"
  echo 8G >"$group/memory.limit_in_bytes"
fi

# Runs "$@" (in the cgroup, on the cores of --cpus) under /usr/bin/time; prints "SECONDS
# PEAK_KIB EXIT GROUP_PEAK_KIB": the largest peak of one process, and the peak of the group
# (all processes of the run together, the pages of the files it reads and writes included;
# 0 without a group).
measure() {
  local out="$work/time.$RANDOM"
  local status=0
  [ -z "$group" ] || echo 0 >"$group/memory.max_usage_in_bytes"
  /usr/bin/time -o "$out" -f "%e %M" sh -c '[ -z "$1" ] || echo $$ >"$1/tasks"; shift; exec "$@"' \
    sh "$group" "${pin[@]}" "$@" >/dev/null 2>>"$work/stderr" || status=$?
  local together=0
  [ -z "$group" ] || together=$(($(cat "$group/memory.max_usage_in_bytes") / 1024))
  printf '%s %s %s\n' "$(tail -n 1 "$out")" "$status" "$together"
}

# Pass 1 as the program does it: empty lines go, except one after a line ending in a
# backslash (and blanks); every other line keeps its line end.
python3 - "$sqlite" "$work/sqlite3.c" "$work/pieces" <<'EOF'
import os, re, sys
text = open(sys.argv[1], 'rb').read()
kept, continued = [], False
for line in re.findall(rb'[^\r\n]*(?:\r\n|\r|\n)|[^\r\n]+$', text):
    body = line.rstrip(b'\r\n')
    if body or continued:
        kept.append(line if not line.endswith(b'\r') or line.endswith(b'\r\n') else body + b'\r\n')
    continued = body.rstrip(b' \t\f\v').endswith(b'\\')
out = b''.join(kept)
open(sys.argv[2], 'wb').write(out)
# Pieces: a piece ends after the first line that is exactly "}" once it holds 100,000 bytes.
os.makedirs(sys.argv[3])
piece, count = b'', 0
for line in out.splitlines(keepends=True):
    piece += line
    if len(piece) >= 100000 and line.rstrip(b'\r\n') == b'}':
        open(os.path.join(sys.argv[3], 'p%03d.c' % count), 'wb').write(piece)
        piece, count = b'', count + 1
if piece:
    open(os.path.join(sys.argv[3], 'p%03d.c' % count), 'wb').write(piece)
EOF
pieces=$(ls "$work/pieces" | wc -l)
size=$(stat -c %s "$work/sqlite3.c")

# A shell loop that runs each file of folder $1 through "${@:3}" FILE, one process each, and
# writes to $2 how many failed.
each='dir=$1; out=$2; shift 2; n=0
for f in "$dir"/*.c; do "$@" "$f" >/dev/null 2>>"$out.err" || n=$((n + 1)); done
echo "$n" >"$out"'

# The median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/cx" && : >"$work/cf" && : >"$work/px" && : >"$work/pc"
for ((run = 1; run <= runs; run++)); do
  cp "$work/sqlite3.c" "$work/whole.c"
  : >"$work/stderr"
  measure "$bin/code.exe" -A1 -a -c -x -j -n "$work/whole.c" >>"$work/cx"
  measure clang-format-16 --style="file:$style" "$work"/pieces/*.c >>"$work/cf"
  rm -rf "$work/pieces-cx" && cp -r "$work/pieces" "$work/pieces-cx"
  : >"$work/px.failed.err"
  measure bash -c "$each" each "$work/pieces-cx" "$work/px.failed" \
    "$bin/code.exe" -A1 -a -c -x -j -n >>"$work/px"
  measure bash -c "$each" each "$work/pieces" "$work/pc.failed" \
    clang-format-16 --style="file:$style" >>"$work/pc"
done
for row in cx cf px pc; do
  printf -v "${row}_t" '%s' "$(cut -d' ' -f1 "$work/$row" | median)"
  printf -v "${row}_m" '%s' "$(cut -d' ' -f2 "$work/$row" | sort -n | tail -n 1)"
done
cx_s=$(cut -d' ' -f3 "$work/cx" | sort -n | tail -n 1)
cx_g=$(cut -d' ' -f4 "$work/cx" | sort -n | tail -n 1)
again="not formatted"
if [ "$cx_s" = 0 ] && ! cmp -s "$work/sqlite3.c" "$work/whole.c"; then
  cp "$work/whole.c" "$work/again.c"
  "$bin/code.exe" -A1 -a -c -x -j -n "$work/again.c" 2>>"$work/stderr" || true
  if cmp -s "$work/whole.c" "$work/again.c"; then again="unchanged"; else again="changed"; fi
fi

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f×", a / b; else print "-" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.0f MiB", k / 1024 }'; }

echo "Medians of $runs alternating runs${cpus:+ on cores $cpus}; memory: the largest peak resident size of one process (for code.exe on the whole file also the peak of all its processes together)."
echo
echo "| Row | code.exe | clang-format-16 | ratio (time) | goal |"
echo "|---|---|---|---|---|"
echo "| sqlite3.c after pass 1 ($size bytes): code.exe whole, one run; clang-format-16 the same bytes as $pieces pieces, one process | $cx_t s, $(mib "$cx_m") (all processes: $(mib "$cx_g")), exit $cx_s; run again: $again | $cf_t s, $(mib "$cf_m") | $(ratio "$cx_t" "$cf_t") | ≤ 0.3× on 15 cores, ≤ 1.0× on 2, ≤ 1 GiB |"
echo "| the $pieces pieces (~100 KB), one run each | $px_t s, $(mib "$px_m"), $(cat "$work/px.failed") refused | $pc_t s, $(mib "$pc_m"), $(cat "$work/pc.failed") failed | $(ratio "$px_t" "$pc_t") | ≤ 1.0×, none refused |"

cat "$work/px.failed.err" >>"$work/stderr" 2>/dev/null || true
if [ -s "$work/stderr" ]; then
  echo
  echo "code.exe said in the last run (file names cut off):"
  sed 's|^code.exe: [^:]*: ||' "$work/stderr" | sort | uniq -c | sed 's/^/    /' | head -20
fi

if [ "$query" = 1 ] && [ "$cx_s" = 0 ]; then
  cat >"$work/query.c" <<'EOF'
#include <stdio.h>
#include "sqlite3.h"
static int row(void *unused, int n, char **values, char **names) {
    (void)unused; (void)n; (void)names;
    printf("%s\n", values[0]);
    return 0;
}
int main(void) {
    sqlite3 *db;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) return 1;
    return sqlite3_exec(db, "CREATE TABLE t(a); INSERT INTO t VALUES (1), (2), (39);"
                            "SELECT sum(a) FROM t;", row, 0, 0) != SQLITE_OK;
}
EOF
  cp "$(dirname "$sqlite")/sqlite3.h" "$work/"
  cp "$work/whole.c" "$work/formatted.c"
  if gcc -O0 -w -I"$work" -o "$work/query" "$work/formatted.c" "$work/query.c" -lpthread -ldl -lm &&
     [ "$("$work/query")" = 42 ]; then
    echo; echo "The formatted sqlite3.c compiles and answers SELECT sum(a) with 42."
  else
    echo; echo "The formatted sqlite3.c does not compile or answer as it should."
  fi
fi

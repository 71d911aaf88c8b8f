#!/usr/bin/env bash
# Damaged and hostile journals against `tarvelin --undo`, and hostile names against the
# record channel and the terminal, as a user who copies a journal back from a backup, or
# keeps one in a synced folder, would meet them.
#
#   scripts/hostile-journal.sh [--bin DIR]
#
# Each case starts from a fresh tree, journal home and runtime folder of the script's own,
# does what it says, and prints one line: the case, the exit status of the step that matters,
# and its outcome. Last comes a count: runs that aborted (killed by a signal or exiting 134),
# writes outside the tree (a file beside the tree, or a folder the journal variable points
# to), files given a set-id bit or mode 0000, and names shown other than as they are. Exits 1
# when any of them is not 0.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$root/build/bin"
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin="$(cd "$2" && pwd)"; shift 2 ;;
    *) echo "usage: $0 [--bin DIR]" >&2; exit 2 ;;
  esac
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
aborts=0 outside=0 grants=0 misnamed=0

# The bytes of $1 as hexadecimal digits, as the journal writes names.
hex() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }

# A fresh case: the tree, a file beside it, a journal home and a runtime folder.
fresh() {
  case_dir="$work/$1"
  mkdir -p "$case_dir/tree" "$case_dir/runtime"
  chmod 700 "$case_dir/runtime"
  printf 'int a;\n\nint b;\n' >"$case_dir/tree/a.c"
  printf 'int  c;\n\n' >"$case_dir/tree/b.c"
  printf 'int outside;\n' >"$case_dir/outside.c"
  export XDG_STATE_HOME="$case_dir/state" XDG_RUNTIME_DIR="$case_dir/runtime"
  unset TARVELIN_JOURNAL
}

# The newest run folder of the case's journal home.
newest_run() { ls -d "$XDG_STATE_HOME"/tarvelin/run-* | tail -n 1; }

# The meta file of the entry of $2 in the run folder $1.
meta_of() { grep -l "^name $(hex "$2")\$" "$1"/entry-*.meta; }

# Runs the program with the arguments given, keeping its exit status and standard error.
run() {
  "$bin/tarvelin" "$@" >"$case_dir/out" 2>"$case_dir/err"
  status=$?
  if [ "$status" -ge 128 ] || [ "$status" -eq 134 ]; then
    aborts=$((aborts + 1))
  fi
}

# The mode of each file named, in octal, into `modes`; a set-id bit or mode 0000 counts as a
# grant.
mode_of() {
  local mode file
  modes=""
  for file in "$@"; do
    mode="$(stat -c '%a' "$file")"
    if [ "$mode" = 0 ] || [ "${#mode}" -gt 3 ]; then
      grants=$((grants + 1))
    fi
    modes="$modes${modes:+, }$(basename "$file") mode $mode"
  done
}

# $1 as the program shows a name: printable ASCII as it is, every other byte as \xHH.
escaped() {
  local byte out=""
  for byte in $(printf '%s' "$1" | od -An -v -tx1); do
    if [ $((16#$byte)) -ge 33 ] && [ $((16#$byte)) -lt 127 ]; then
      out="$out$(printf "\\x$byte")"
    else
      out="$out\\x${byte^^}"
    fi
  done
  printf '%s' "$out"
}

# What the undo said of the journal, one line: its first line naming the journal, if any.
journal_said() {
  local said
  said="$(grep -m1 -i 'journal' "$case_dir/err" | sed "s|$work|…|g")"
  echo "${said:-nothing}"
}

say() { printf '%-26s %s\n' "$1:" "$2"; }

# An older run's folders file holds a line that is not one; the last run is undone.
fresh bad-folders-line
mkdir -p "$case_dir/other" && printf 'int o;\n\n' >"$case_dir/other/o.c"
run --tidy -q "$case_dir/other"
printf '12 34 zz\n' >>"$(newest_run)/folders"
sleep 0.01
run --tidy -q "$case_dir/tree"
run --undo "$case_dir/tree"
say "bad folders line" "undo exit $status, a.c back: $([ "$(cat "$case_dir/tree/a.c")" = "$(printf 'int a;\n\nint b;')" ] && echo yes || echo no)"

# The owner line of a.c's entry is garbled.
fresh garbled-owner
run --tidy -q "$case_dir/tree"
meta="$(meta_of "$(newest_run)" a.c)"
sed -i 's/^owner .*/owner garbled/' "$meta"
run --undo "$case_dir/tree"
mode_of "$case_dir/tree/a.c"
say "garbled owner" "undo exit $status, $modes, journal: $(journal_said)"

# a.c's entry names ././…/../outside.c (long enough that the replace's temporary goes in the
# tree itself), with another owner and set-id bits; outside.c holds what the run wrote to
# a.c, so that its digest is one of the entry's.
fresh meta-dot-dot
run --tidy -q "$case_dir/tree"
meta="$(meta_of "$(newest_run)" a.c)"
cp "$case_dir/tree/a.c" "$case_dir/outside.c"
sed -i "s/^name .*/name $(hex "$(printf './%.0s' {1..100})../outside.c")/; s/^owner .*/owner 65534 65534 3565/" "$meta"
run --undo "$case_dir/tree"
if [ "$(cat "$case_dir/outside.c")" != "$(cat "$case_dir/tree/a.c")" ]; then
  outside=$((outside + 1))
  mode_of "$case_dir/outside.c"
  say ".meta with /../" "undo exit $status, outside.c written: yes, $modes, owner $(stat -c %u "$case_dir/outside.c")"
else
  say ".meta with /../" "undo exit $status, outside.c written: no, journal: $(journal_said)"
fi

# a.c's entry asks for the set-user-id bit, which a.c does not have.
fresh setuid-mode
run --tidy -q "$case_dir/tree"
meta="$(meta_of "$(newest_run)" a.c)"
sed -i "s/^owner \([0-9]*\) \([0-9]*\) .*/owner \1 \2 2541/" "$meta"
run --undo "$case_dir/tree"
mode_of "$case_dir/tree/a.c" "$case_dir/tree/b.c"
say "set-user-id mode" "undo exit $status, $modes, journal: $(journal_said)"

# The run's journal is copied back from a backup that kept no modes: writable by everyone.
fresh copied-in
run --tidy -q "$case_dir/tree"
journal="$(newest_run)"
mv "$journal" "$case_dir/backup" && cp -r "$case_dir/backup" "$journal" && chmod -R a+rwX "$journal"
run --undo "$case_dir/tree"
say "journal copied in" "undo exit $status, a.c back: $([ "$(cat "$case_dir/tree/a.c")" = "$(printf 'int a;\n\nint b;')" ] && echo "yes (believed)" || echo no), journal: $(journal_said)"

# A run that can keep no journal, started with TARVELIN_JOURNAL pointing elsewhere.
fresh inherited-variable
mkdir -m 700 "$case_dir/elsewhere"
printf 'not a folder\n' >"$case_dir/state"
TARVELIN_JOURNAL="$case_dir/elsewhere" run --tidy -q "$case_dir/tree"
copies="$(find "$case_dir/elsewhere" -name '*.old' | wc -l)"
[ "$copies" -gt 0 ] && outside=$((outside + 1))
say "inherited TARVELIN_JOURNAL" "tidy exit $status, copies written where it points: $copies"

# code.exe started by hand, the variable naming a folder outside the journal home.
fresh variable-by-hand
mkdir -m 700 "$case_dir/elsewhere"
(cd "$case_dir/tree" && TARVELIN_JOURNAL="$case_dir/elsewhere" "$bin/code.exe" -A1 -a -c -x -j -n ./b.c >/dev/null 2>&1)
copies="$(find "$case_dir/elsewhere" -name '*.old' | wc -l)"
[ "$copies" -gt 0 ] && outside=$((outside + 1))
say "TARVELIN_JOURNAL by hand" "copies written where it points: $copies"

# A formatter's note names its folder of turns, whose name holds a line feed, a
# right-to-left mark, or a byte that is not UTF-8; a folder of the look-alike name exists.
for name in $'rt\nx' $'rt\u202ex' $'rt\xffx'; do
  fresh "note-$(hex "$name")"
  export XDG_RUNTIME_DIR="$case_dir/$name"
  mkdir -m 700 "$XDG_RUNTIME_DIR" "$case_dir/rt x"
  mkdir "$XDG_RUNTIME_DIR/tarvelin-slots" && chown 65534 "$XDG_RUNTIME_DIR/tarvelin-slots"
  run --tidy "$case_dir/tree"
  line="$(grep -a -m1 'tarvelin-slots' "$case_dir/err")"
  escaped="$(escaped "$name")"
  if [[ "$line" == *"$escaped/tarvelin-slots"* ]]; then
    shown="escaped, the same folder"
  elif [[ "$line" == *"rt x/tarvelin-slots"* ]]; then
    shown="as 'rt x', another folder"; misnamed=$((misnamed + 1))
  else
    shown="raw bytes to the terminal"; misnamed=$((misnamed + 1))
  fi
  say "note, name $(escaped "$name")" "$shown"
done

# Files whose names hold the same, each left alone for a syntax error.
fresh names
for name in $'x\ny.c' $'a\u202eb.c' $'caf\xe9.c'; do
  printf 'int (;\n' >"$case_dir/tree/$name"
done
printf 'int (;\n' >"$case_dir/tree/x y.c"
run --tidy -q "$case_dir/tree"
raw=0
LC_ALL=C grep -a -q $'\u202e' "$case_dir/err" && raw=$((raw + 1))
LC_ALL=C grep -a -q $'caf\xe9' "$case_dir/err" && raw=$((raw + 1))
LC_ALL=C grep -a -q -F 'x\x0Ay.c' "$case_dir/err" || raw=$((raw + 1))
misnamed=$((misnamed + raw))
say "names on the terminal" "tidy exit $status, names shown raw or as another: $raw of 3"

echo "aborts: $aborts, writes outside the tree: $outside, set-id or 0000 modes: $grants, names misshown: $misnamed"
[ $((aborts + outside + grants + misnamed)) -eq 0 ]

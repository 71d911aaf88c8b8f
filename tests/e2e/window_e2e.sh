#!/usr/bin/env bash
# The built program on a virtual X server, driven as a user would: type the path of one file
# of a folder into the blue field, click the start button, read the completion message, check
# the folder's files on disk, close the message and quit with the exit button; then start it
# on a file, as the desktop entry does, and tidy that file's folder with the start button
# alone. Leaves a screenshot of the window in OUTPUT_DIR/screenshot.png.
#
# Usage: window_e2e.sh PROGRAM OUTPUT_DIR   (code.exe must lie beside PROGRAM)
# Exit status 77: a tool it needs is missing.
set -euo pipefail

program=${1:?usage: window_e2e.sh PROGRAM OUTPUT_DIR}
output=${2:?usage: window_e2e.sh PROGRAM OUTPUT_DIR}

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh installs it)"
done
[ -x "$program" ] || fail "no program at $program"
# Beside the real executable: an installed program is reached through a link.
formatter="$(dirname "$(readlink -f "$program")")/code.exe"
[ -x "$formatter" ] || fail "no formatter at $formatter (build the formatter first)"
mkdir -p "$output"

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-e2e-XXXXXX")
xvfb_pid=
program_pid=

cleanup() {
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# wait_for SECONDS COMMAND...: runs COMMAND every tenth of a second until it succeeds.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# window_named NAME: the id of the visible window called exactly NAME, waiting for it.
window_named() {
  timeout 15 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1
}

# has_no_empty_line FILE: no line of FILE is empty, nor holds a lone CR.
has_no_empty_line() { ! grep -q $'^\r\\?$' "$1"; }

# ends_lines_in_crlf FILE: every line of FILE ends in CR LF.
ends_lines_in_crlf() { ! grep -q $'[^\r]$\\|^$' "$1"; }

# has_allman_brace FILE: an opening brace stands on a line of its own.
has_allman_brace() { grep -q $'^[[:space:]]*{\r\\?$' "$1"; }

# formatted FILES...: every FILE shows the formatter's braces.
formatted() {
  local file
  for file in "$@"; do
    has_allman_brace "$file" || return 1
  done
}

# close_message BOX: OK closes the completion message BOX.
close_message() {
  xdotool windowfocus --sync "$1" key Return
  wait_for 10 sh -c "! xdotool search --onlyvisible --name '^Tarvelin!\$' >/dev/null" ||
    fail "the completion message did not close"
}

# quit_program WINDOW: the exit button, Command3 at 4080,720 twips (272,48 px), ends the
# program, which exits with status 0.
quit_program() {
  xdotool mousemove --window "$1" 316 76 click 1
  wait_for 10 sh -c "! kill -0 $program_pid 2>/dev/null" || fail "the exit button did not end the program"
  local status=0
  wait "$program_pid" || status=$?
  program_pid=
  [ "$status" -eq 0 ] || fail "the program ended with status $status"
}

# The folder to tidy: C sources with empty lines and braces at line ends, and a text file.
src="$work/src"
mkdir "$src"
printf 'int add(int a, int b) {\r\n    int sum = a + b;\r\n\r\n    if (sum < 0) {\r\n        sum = 0;\r\n    }\r\n    return sum;\r\n}\r\n\r\n' >"$src/add.c"
printf '#ifndef ADD_H\r\n\r\n#define ADD_H\r\nint add(int a, int b);\r\n\r\n#endif\r\n' >"$src/add.h"
printf '#include "add.h"\r\n\r\nint main(void) {\r\n\r\n    if (add(1, 2) == 3) {\r\n        return 0;\r\n\r\n    }\r\n    return 1;\r\n}\r\n' >"$src/main.c"
printf 'notes\r\n\r\nmore notes\r\n' >"$src/notes.txt"
cp "$src/notes.txt" "$work/notes.orig"

Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for 10 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

"$program" >"$work/program.log" 2>&1 &
program_pid=$!
window=$(window_named Tarvelin) || true
[ -n "$window" ] || fail "no window named Tarvelin; program said: $(cat "$work/program.log")"

# Into the blue field (Text1 at 120,120 twips: 8,8 px), then type the path of one file.
xdotool mousemove --window "$window" 40 24 click 1
xdotool type --delay 15 "$src/main.c"

# The start button, Command2 at 2520,720 twips (168,48 px), 1335x855 twips (89x57 px).
xdotool mousemove --window "$window" 212 76 click 1
done_box=$(window_named 'Tarvelin!') || true
[ -n "$done_box" ] || fail "no completion message; program said: $(cat "$work/program.log")"

for file in "$src/add.c" "$src/add.h" "$src/main.c"; do
  has_no_empty_line "$file" || fail "$file keeps empty lines: $(od -c "$file" | head -n 20)"
done
cmp -s "$src/notes.txt" "$work/notes.orig" || fail "notes.txt, no C file, was changed"

# The formatters run on their own; give them the time to finish.
wait_for 20 formatted "$src/add.c" "$src/main.c" ||
  fail "not formatted by code.exe: $(cat "$src/main.c")"
sleep 0.5
for file in "$src/add.c" "$src/add.h" "$src/main.c"; do
  has_no_empty_line "$file" || fail "$file has empty lines after formatting: $(cat "$file")"
  ends_lines_in_crlf "$file" || fail "$file has lines not ending in CR LF: $(od -c "$file" | head -n 20)"
done

close_message "$done_box"
# The window after the batch: the path in the field, the folder's files listed.
sleep 0.3
import -window "$window" "$output/screenshot.png"
quit_program "$window"

# Opened on a file, as the desktop entry opens one: the file is chosen at once, so the start
# button alone tidies its folder.
opened="$work/opened"
mkdir "$opened"
printf 'int one;\r\n\r\nint two;\r\n' >"$opened/one.c"
"$program" "$opened/one.c" >"$work/program.log" 2>&1 &
program_pid=$!
window=$(window_named Tarvelin) || true
[ -n "$window" ] || fail "no window for a file named on the command line: $(cat "$work/program.log")"
xdotool mousemove --window "$window" 212 76 click 1
done_box=$(window_named 'Tarvelin!') || true
[ -n "$done_box" ] ||
  fail "the file named on the command line was not chosen: $(cat "$work/program.log")"
has_no_empty_line "$opened/one.c" || fail "$opened/one.c keeps empty lines: $(od -c "$opened/one.c")"
close_message "$done_box"
quit_program "$window"

echo "PASSED: window e2e; screenshot in $output/screenshot.png"

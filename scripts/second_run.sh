#!/usr/bin/env bash
# Formats every .c/.h file of the given trees that is over 48 KiB (sizes around the one where
# code.exe starts formatting part by part) twice, each in a copy, and lists the files whose
# second run changed the first one's result. Runs in a 4 GiB memory cgroup when cgroup v1 is
# at hand.  scripts/second_run.sh BIN_DIR TREE...
set -u
bin="$1"; shift
work="$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-twice.XXXXXX")"
export XDG_RUNTIME_DIR="$work/run"; mkdir -m 700 "$XDG_RUNTIME_DIR"
if [ -w /sys/fs/cgroup/memory ]; then
  group="/sys/fs/cgroup/memory/tarvelin-twice-$$"
  mkdir -p "$group" && echo 4G >"$group/memory.limit_in_bytes" && echo $$ >"$group/tasks"
fi
find "$@" -name '*.[ch]' -type f -size +48k -print0 |
  nice xargs -0 -P8 -I{} sh -c '
    copy="$2/$(printf %s "$1" | md5sum | cut -c1-16).c"
    cp "$1" "$copy"; chmod u+w "$copy"; "$0/code.exe" -A1 -a -c -x -j -n "$copy" >/dev/null 2>&1; rc=$?
    cp "$copy" "$copy.1"; "$0/code.exe" -A1 -a -c -x -j -n "$copy" >/dev/null 2>&1
    if cmp -s "$copy" "$copy.1"; then s=same; else s=changed; fi
    printf "%s\t%s\t%s\t%s\t%s\n" "$s" "$rc" "$(stat -c %s "$1")" "$(stat -c %s "$copy.1")" "$1"
    rm -f "$copy" "$copy.1"' "$bin" {} "$work"
rm -rf "$work"
[ -z "${group:-}" ] || { echo $$ >/sys/fs/cgroup/memory/tasks; rmdir "$group" 2>/dev/null; }

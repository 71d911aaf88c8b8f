#!/usr/bin/env bash
# How the layout stands on real trees, side by side with clang-format-16 in the same style
# (bench/reference-style.yaml), in one run. Prints a Markdown table (kept as WORK/table.md):
#
#   Linux 6.1 (kernel/ lib/ mm/ fs/ext4/ crypto/, without the kernel's include/): the files
#     `tarvelin --tidy -r` lays out byte for byte as clang-format-16 does on the same files as
#     pass 1 leaves them; the lines of code that begin with a tab after the tidy run
#     (outside comments, string literals and inline assembler), beside those of
#     clang-format-16's copy (which leaves #if 0 blocks as written, for one); then the
#     commonest kinds of the first difference of each file still different;
#   sdcc's mcs51 headers, tidied with their compiler.h and without it (taken out of the
#     copy): pairs of neighbouring lines that both end in a trailing comment, and how many of
#     them have their comments in different columns (compiler.h itself not counted);
#   newlib's libm (math/ with its common/): files laid out as clang-format-16 does;
#   the strings of the preprocessor a tidy run changes (scripts/stringified-strings.sh) on
#     Open vSwitch (lib/, include/; with HAVE_STDATOMIC_H, as its configure finds) and BlueZ
#     (with GLib's and D-Bus's include paths), CPPFLAGS added to both;
#   the files a second run (`tarvelin --check -r`) lists on the tidied Linux, Open vSwitch
#     and BlueZ.
#
#   scripts/layout-goals.sh [--bin BIN] [--jobs N] [--cache DIR] WORK
#
#   --bin BIN    the folder of tarvelin and code.exe (default build/bin)
#   --jobs N     clang-format-16 processes and preprocessors at once (default 8)
#   --cache DIR  where the trees are kept unpacked (default ~/.cache/tarvelin-trees, as for
#                bench/real_trees.sh)
#   WORK         the copies, what each run printed and the differences are kept there:
#                linux-differences.txt (the first difference of each file, with its kind),
#                linux-tabs.txt (lines beginning with a tab), newlib-differences.txt,
#                strings-*.txt, second-run-*.txt
#
# Trees come from Debian's packages (scripts/debian-trees.sh); what is missing of
# clang-format-16, GLib's and D-Bus's headers is installed with apt-get (scripts/setup.sh).
# Runs in a 12 GiB memory cgroup (v1) when one can be made; a formatter's memory budget is then
# the group's share (on 15 cores, newlib's common/pow_log_data.c is refused for it). Not part
# of the test command.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/tree-options.sh
. "$root/scripts/tree-options.sh"
# shellcheck source=scripts/debian-trees.sh
. "$root/scripts/debian-trees.sh"

cache="${HOME:-/tmp}/.cache/tarvelin-trees"
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cache) cache="$2"; shift 2 ;;
    --bin | --jobs) args+=("$1" "$2"); shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
read_options "${args[@]}"
[ "${#rest[@]}" -eq 1 ] || { echo "usage: $0 [--bin BIN] [--jobs N] [--cache DIR] WORK" >&2; exit 2; }
[ -x "$bin/tarvelin" ] || { echo "no $bin/tarvelin: build first (scripts/test.sh or cmake)" >&2; exit 2; }
mkdir -p "${rest[0]}"
work="$(cd "${rest[0]}" && pwd)"
style="$root/bench/reference-style.yaml"
measure=("python3" "$root/scripts/layout-goals.py")

"$root/scripts/setup.sh" clang-format-16 gcc pkg-config python3 libglib2.0-dev libdbus-1-dev
mkdir -p "$cache"
for name in linux openvswitch bluez newlib-libm mcs51; do fetch_tree "$cache" "$name"; done
for name in linux newlib-libm; do pass_one_tree "$cache" "$name" "$bin"; done

# The tidy runs take their formatting turns and keep their journals apart from the user's.
rm -rf "$work/run" "$work/state"
mkdir -m 700 "$work/run" "$work/state"
export XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/state"
trap leave_memory_group EXIT
enter_memory_group tarvelin-layout 12G

# copy NAME COPY: a fresh copy of cached tree NAME, as WORK/COPY.
copy() {
  rm -rf "${work:?}/$2"
  cp -a "$cache/$1" "$work/$2"
}
# The tidy run over a copy, what it printed kept beside it.
tidy() {
  subs=""
  tidy_copy "$work/$1" >"$work/$1.tidy.txt" 2>&1 || true
}
clang_format() {
  find "$work/$1" -type f \( -name '*.c' -o -name '*.h' \) -not -name '.*' -print0 |
    xargs -0 -n1 -P"$jobs" clang-format-16 -i --style="file:$style" 2>/dev/null || true
}
percent() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f %%", b ? 100 * a / b : 0 }'; }
mark() { [ "$1" = 1 ] && echo "✓" || echo "✗"; }

echo "linux: tidy run and clang-format-16" >&2
copy linux linux.tarvelin
tidy linux.tarvelin
copy linux.pass1 linux.clang-format-16
clang_format linux.clang-format-16
"${measure[@]}" same "$work/linux.tarvelin" "$work/linux.clang-format-16" "$cache/linux.pass1" \
  "$work/linux-differences.txt" >"$work/linux-same.txt"
read -r linuxSame linuxFiles <"$work/linux-same.txt"
read -r tabLines tabFiles tabOther < <("${measure[@]}" tabs "$work/linux.tarvelin" "$work/linux-tabs.txt")
read -r peerTabLines peerTabFiles _ < <("${measure[@]}" tabs "$work/linux.clang-format-16" /dev/null)

echo "mcs51: with and without compiler.h" >&2
copy mcs51 mcs51.with
copy mcs51 mcs51.without
rm "$work/mcs51.without/compiler.h"
tidy mcs51.with
tidy mcs51.without
read -r withOff withPairs < <("${measure[@]}" comments "$work/mcs51.with" compiler.h)
read -r withoutOff withoutPairs < <("${measure[@]}" comments "$work/mcs51.without" compiler.h)
commentsMet=$(awk -v a="$withoutOff" -v b="$withOff" -v n="$withoutPairs" 'BEGIN { print (a <= b + n / 100) ? 1 : 0 }')

echo "newlib: tidy run and clang-format-16" >&2
copy newlib-libm newlib.tarvelin
tidy newlib.tarvelin
copy newlib-libm.pass1 newlib.clang-format-16
clang_format newlib.clang-format-16
"${measure[@]}" same "$work/newlib.tarvelin" "$work/newlib.clang-format-16" "$cache/newlib-libm.pass1" \
  "$work/newlib-differences.txt" >"$work/newlib-same.txt"
read -r newlibSame newlibFiles <"$work/newlib-same.txt"

echo "strings: Open vSwitch and BlueZ" >&2
changed_strings() {
  "$root/scripts/stringified-strings.sh" --bin "$bin" --jobs "$jobs" "$cache/$1" >"$work/strings-$1.txt" 2>&1 || true
  sed -n '1s/.* \([0-9]*\) strings, \([0-9]*\) changed.*/\2 \1/p' "$work/strings-$1.txt"
}
# What Open vSwitch's configure finds on this system, without which its atomics say #error.
read -r ovsChanged ovsStrings < <(CPPFLAGS="${CPPFLAGS:-} -DHAVE_STDATOMIC_H=1" changed_strings openvswitch)
read -r bluezChanged bluezStrings < <(CPPFLAGS="${CPPFLAGS:-} $(pkg-config --cflags glib-2.0 dbus-1)" changed_strings bluez)

echo "second run: Linux, Open vSwitch, BlueZ" >&2
copy openvswitch openvswitch.tarvelin
tidy openvswitch.tarvelin
copy bluez bluez.tarvelin
tidy bluez.tarvelin
second() {
  "$bin/tarvelin" --check -r -q "$work/$1.tarvelin" >"$work/second-run-$1.txt" 2>&1 || true
  grep -c . "$work/second-run-$1.txt" || true
}
linuxSecond=$(second linux)
ovsSecond=$(second openvswitch)
bluezSecond=$(second bluez)

{
  echo "Layout goals: $bin, $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo
  echo "| measure | figure | goal |"
  echo "|---|---:|---|"
  echo "| Linux 6.1: files as clang-format-16 lays them out | $linuxSame of $linuxFiles ($(percent "$linuxSame" "$linuxFiles")) | |"
  echo "| Linux 6.1: lines of code beginning with a tab | $tabLines in $tabFiles files ($tabOther more hold only a comment or blanks); clang-format-16: $peerTabLines in $peerTabFiles | 0 $(mark $((tabLines == 0)))|"
  echo "| mcs51 headers without compiler.h: neighbouring trailing comments in different columns | $withoutOff of $withoutPairs pairs | ≤ with it + 1 % of pairs $(mark "$commentsMet") |"
  echo "| mcs51 headers with compiler.h: the same | $withOff of $withPairs pairs | |"
  echo "| newlib libm (math/, common/): files as clang-format-16 lays them out | $newlibSame of $newlibFiles ($(percent "$newlibSame" "$newlibFiles")) | |"
  echo "| Open vSwitch (lib/, include/): strings changed | ${ovsChanged:-?} of ${ovsStrings:-?} | 0 $(mark $((${ovsChanged:-1} == 0)))|"
  echo "| BlueZ: strings changed | ${bluezChanged:-?} of ${bluezStrings:-?} | 0 $(mark $((${bluezChanged:-1} == 0)))|"
  echo "| second run (--check -r): files listed, Linux / Open vSwitch / BlueZ | $linuxSecond / $ovsSecond / $bluezSecond | 0 $(mark $((linuxSecond + ovsSecond + bluezSecond == 0)))|"
  echo
  echo "The commonest kinds of difference on Linux (the first difference of each file still different):"
  echo
  echo "| files | kind | for example |"
  echo "|---:|---|---|"
  tail -n +2 "$work/linux-same.txt" | awk -F'\t' '{ printf "| %s | %s | %s |\n", $1, $2, $3 }'
} | tee "$work/table.md"

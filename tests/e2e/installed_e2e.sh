#!/usr/bin/env bash
# Installs a build into a fresh prefix, checks the installed layout, and runs the window's
# end-to-end test on the program as installed, through the link in PREFIX/bin.
#
# Usage: installed_e2e.sh BUILD_DIR OUTPUT_DIR
# Exit status 77: a tool the end-to-end test needs is missing.
set -euo pipefail

build=${1:?usage: installed_e2e.sh BUILD_DIR OUTPUT_DIR}
output=${2:?usage: installed_e2e.sh BUILD_DIR OUTPUT_DIR}
here=$(dirname "$(readlink -f "$0")")

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

prefix=$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-prefix-XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 ||
  fail "cmake --install failed: $(cat "$prefix.log")"
rm -f "$prefix.log"

private="$prefix/lib/tarvelin"
for file in "$private/tarvelin" "$private/tarvelin-window" "$private/code.exe" \
  "$private/code-format-worker"; do
  [ -x "$file" ] && [ ! -L "$file" ] || fail "$file is not an installed program"
done
for linked in tarvelin code.exe; do
  [ -L "$prefix/bin/$linked" ] || fail "$prefix/bin/$linked is no link"
  [ "$(readlink "$prefix/bin/$linked")" = "../lib/tarvelin/$linked" ] ||
    fail "$prefix/bin/$linked points to $(readlink "$prefix/bin/$linked")"
done

entry="$prefix/share/applications/tarvelin.desktop"
[ -f "$entry" ] || fail "no desktop entry"
grep -qx 'Exec=tarvelin %f' "$entry" || fail "the desktop entry does not start tarvelin on a file"
grep -qx 'MimeType=text/x-csrc;text/x-chdr;' "$entry" ||
  fail "the desktop entry does not offer to open C sources and headers"
grep -qx 'Icon=tarvelin' "$entry" || fail "the desktop entry names no tarvelin icon"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "the desktop entry is not valid"
fi
metainfo="$prefix/share/metainfo/io.github.tarvelin.tarvelin.metainfo.xml"
[ -f "$metainfo" ] || fail "no AppStream metainfo file"
grep -q '<launchable type="desktop-id">tarvelin.desktop</launchable>' "$metainfo" ||
  fail "the AppStream metainfo file does not name the desktop entry"
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --pedantic "$metainfo" >"$prefix/appstream.out" 2>&1 ||
    fail "the AppStream metainfo file is not valid: $(cat "$prefix/appstream.out")"
fi
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/tarvelin.svg" || fail "no SVG icon"
for page in tarvelin code.exe; do
  manual="$prefix/share/man/man1/$page.1"
  [ -f "$manual" ] || fail "no manual page $manual"
  grep -q "^\.TH $(echo "$page" | tr '[:lower:]' '[:upper:]') 1 " "$manual" ||
    fail "$manual is not the manual page of $page"
  if command -v groff >/dev/null; then
    warnings=$(groff -man -Tutf8 -ww -z "$manual" 2>&1)
    [ -z "$warnings" ] || fail "$manual does not read cleanly: $warnings"
  fi
done

# The command line as installed, reached through the link, with no display: --check lists
# the file and leaves it, --tidy tidies it.
sources="$prefix/sources"
mkdir "$sources"
printf 'int a;\n\nint b;\n' >"$sources/a.c"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/tarvelin" --check "$sources" \
  >"$prefix/check.out" 2>"$prefix/check.err" || status=$?
[ "$status" -eq 1 ] || fail "installed --check ended with $status: $(cat "$prefix/check.err")"
[ "$(cat "$prefix/check.out")" = "$sources/a.c" ] || fail "installed --check listed: $(cat "$prefix/check.out")"
env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/tarvelin" --tidy "$sources" 2>"$prefix/tidy.err" ||
  fail "installed --tidy failed: $(cat "$prefix/tidy.err")"
[ "$(cat "$sources/a.c")" = "$(printf 'int a;\nint b;')" ] || fail "installed --tidy left: $(cat "$sources/a.c")"

# The formatter through its link on PATH, as an editor starts it: the folder of the named
# path stands for the file's, the text comes in on standard input and goes out formatted.
formatted=$(printf 'int  f(void){return 0;}\n' |
  env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/code.exe" -A1 -a -c -x -j -n \
    --stdin-name="$sources/f.c" - 2>"$prefix/stdin.err") ||
  fail "installed code.exe on standard input failed: $(cat "$prefix/stdin.err")"
[ "$formatted" = "$(printf 'int f(void)\n{\n    return 0;\n}')" ] ||
  fail "installed code.exe on standard input wrote: $formatted"
[ ! -e "$sources/f.c" ] || fail "code.exe on standard input wrote $sources/f.c"

bash "$here/window_e2e.sh" "$prefix/bin/tarvelin" "$output"

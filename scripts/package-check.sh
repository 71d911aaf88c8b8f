#!/usr/bin/env bash
# Installs the Debian package into a fresh Debian 12 system and uses it there: a minimal
# bookworm made by mmdebstrap, `apt-get install ./tarvelin_*.deb` (which brings what the
# package depends on), `tarvelin --tidy` and `code.exe` on standard input, then `dpkg -r`, after
# which none of the package's files may remain. Prints the figures: the package's size, the
# size of what it brings in, the time of each step. Needs root (chroot, mounting /proc).
#   scripts/package-check.sh [DEB]   (default: build-package/tarvelin_*.deb)
set -euo pipefail
cd "$(dirname "$0")/.."

deb=${1:-$(ls build-package/tarvelin_*_amd64.deb 2>/dev/null | head -n 1)}
[ -f "$deb" ] || { echo "no package: run scripts/package.sh first, or name one" >&2; exit 2; }
scripts/setup.sh mmdebstrap
system=$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-debian12-XXXXXX")
cleanup() {
  umount "$system/proc" 2>/dev/null || true
  rm -rf "$system"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
seconds() { date +%s%N; }
since() { local ms=$(( ($(seconds) - $1) / 1000000 )); printf '%d.%d s' $((ms / 1000)) $((ms % 1000 / 100)); }
inside() { chroot "$system" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

echo "package: $deb, $(stat -c %s "$deb") bytes"
start=$(seconds)
mmdebstrap --quiet --variant=apt bookworm "$system" http://deb.debian.org/debian >/dev/null
echo "fresh Debian 12: $(since "$start"), $(du -sm "$system" | cut -f1) MiB"
mount -t proc proc "$system/proc"
cp "$deb" "$system/tmp/"
before=$(du -sm --exclude=proc "$system" | cut -f1)
start=$(seconds)
# mmdebstrap leaves no package lists behind.
inside apt-get update -q >"$system/tmp/update.log" 2>&1 || fail "apt-get update: $(tail -n 5 "$system/tmp/update.log")"
inside apt-get install -y -q "/tmp/$(basename "$deb")" >"$system/tmp/install.log" 2>&1 ||
  fail "apt-get install: $(tail -n 20 "$system/tmp/install.log")"
echo "apt-get install ./$(basename "$deb"): $(since "$start"), $(( $(du -sm --exclude=proc "$system" | cut -f1) - before )) MiB brought in"

# A small tree, tidied by the installed program with no display.
mkdir -p "$system/tmp/tree/sub"
printf 'int  a;\n\nint b(void){return a;}\n' >"$system/tmp/tree/a.c"
printf '#define X 1\n\n\nint y;\n' >"$system/tmp/tree/sub/b.h"
start=$(seconds)
inside tarvelin --tidy -r /tmp/tree >"$system/tmp/tidy.log" 2>&1 ||
  fail "tarvelin --tidy: $(cat "$system/tmp/tidy.log")"
echo "tarvelin --tidy -r (2 files): $(since "$start")"
[ "$(cat "$system/tmp/tree/a.c")" = "$(printf 'int a;\nint b(void)\n{\n    return a;\n}')" ] ||
  fail "tidied a.c holds: $(cat "$system/tmp/tree/a.c")"
[ "$(cat "$system/tmp/tree/sub/b.h")" = "$(printf '#define X 1\nint y;')" ] ||
  fail "tidied b.h holds: $(cat "$system/tmp/tree/sub/b.h")"
inside tarvelin --check -r /tmp/tree >/dev/null 2>&1 || fail "a second --check finds work"
text=$(printf 'int  f(void){return 0;}\n' |
  inside code.exe -A1 -a -c -x -j -n --stdin-name=/tmp/tree/f.c - 2>&1) || fail "code.exe -: $text"
[ "$text" = "$(printf 'int f(void)\n{\n    return 0;\n}')" ] || fail "code.exe - wrote: $text"
inside man -w tarvelin >/dev/null 2>&1 || [ -f "$system/usr/share/man/man1/tarvelin.1" ] ||
  fail "no manual page"

# Removed, the package leaves none of its files.
inside dpkg -L tarvelin >"$system/tmp/files.list"
inside dpkg -r tarvelin >/dev/null 2>&1 || fail "dpkg -r"
left=0
while IFS= read -r file; do
  [ -e "$system$file" ] && [ ! -d "$system$file" ] && { echo "left behind: $file"; left=1; }
  [ -d "$system$file" ] && [[ "$file" == */tarvelin ]] && { echo "left behind: $file/"; left=1; }
done <"$system/tmp/files.list"
[ "$left" = 0 ] || fail "dpkg -r left files behind"
echo "dpkg -r: nothing left of $(grep -c . "$system/tmp/files.list") entries"
echo "package check: passed"

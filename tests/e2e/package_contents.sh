#!/usr/bin/env bash
# Makes the Debian package of a build (`cpack -G DEB` into a folder of its own, from the build
# as it is: no second build) and checks what it holds: the programs stripped in the private
# folder, tarvelin and code.exe on PATH, the desktop entry, icon, AppStream metainfo and
# manual pages, the libraries it needs as dpkg-shlibdeps finds them, and at most 25 MB.
# scripts/package.sh makes the package of a Release build; scripts/package-check.sh installs
# it into a fresh Debian 12.
#
# Usage: package_contents.sh BUILD_DIR OUTPUT_DIR
# Exit status 77: cpack, dpkg-deb, dpkg-shlibdeps or file is missing.
set -euo pipefail

build=${1:?usage: package_contents.sh BUILD_DIR OUTPUT_DIR}
output=${2:?usage: package_contents.sh BUILD_DIR OUTPUT_DIR}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
for tool in cpack dpkg-deb dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null || { echo "no $tool: skipped" >&2; exit 77; }
done

rm -rf "$output"
mkdir -p "$output"
(cd "$build" && cpack -G DEB -B "$output") >"$output/cpack.log" 2>&1 ||
  fail "cpack: $(tail -n 20 "$output/cpack.log")"
deb=$(ls "$output"/tarvelin_*_amd64.deb 2>/dev/null | head -n 1)
[ -f "$deb" ] || fail "no tarvelin_VERSION_amd64.deb in $output"
size=$(stat -c %s "$deb")
[ "$size" -le $((25 * 1000 * 1000)) ] || fail "the package is $size bytes, over 25 MB"

contents=$(dpkg-deb -c "$deb")
for entry in "./usr/bin/tarvelin -> ../lib/tarvelin/tarvelin" \
  "./usr/bin/code.exe -> ../lib/tarvelin/code.exe" \
  ./usr/lib/tarvelin/tarvelin ./usr/lib/tarvelin/tarvelin-window \
  ./usr/lib/tarvelin/code.exe ./usr/lib/tarvelin/code-format-worker \
  ./usr/share/applications/tarvelin.desktop \
  ./usr/share/icons/hicolor/scalable/apps/tarvelin.svg \
  ./usr/share/metainfo/io.github.tarvelin.tarvelin.metainfo.xml \
  ./usr/share/man/man1/tarvelin.1 ./usr/share/man/man1/code.exe.1; do
  grep -qF -- "$entry" <<<"$contents" || fail "the package holds no $entry"
done

unpacked="$output/unpacked"
dpkg-deb -x "$deb" "$unpacked"
for program in tarvelin tarvelin-window code.exe code-format-worker; do
  description=$(file -b "$unpacked/usr/lib/tarvelin/$program")
  [[ "$description" == *", stripped"* ]] || fail "$program is not stripped: $description"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libqt6widgets6 libqt6svg6 qt6-qpa-plugins; do
  grep -q "\b$library\b" <<<"$depends" || fail "the package does not depend on $library: $depends"
done
echo "package: $(basename "$deb"), $size bytes; Depends: $depends"

#!/usr/bin/env bash
# Two builds of code.exe over the big files of real trees: each *.c/*.h over a size is
# formatted by both builds, each in a copy beside its original (so that the headers it
# includes are found as for the file itself), and once more by the same build. Prints the
# files whose exit status or bytes differ between the builds, then the files whose second run
# changed the first one's result, then a count. Runs in a 12 GiB memory cgroup (v1) when one
# can be made. Not part of the test command.
#
#   scripts/compare-builds.sh --before BIN [--bin BIN] [--jobs N] [--min-kib K] TREE...
#
#   --before BIN  the folder of the build compared against (code.exe and its worker)
#   --bin BIN     the folder of the build under test (default: build/bin)
#   --jobs N      files formatted at once (default 8)
#   --min-kib K   only files over K KiB (default 64: where big tables are laid out in runs)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/tree-options.sh
. "$root/scripts/tree-options.sh"

before=""
minKib=64
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --before) before="$(cd "$2" && pwd)"; shift 2 ;;
    --min-kib) minKib="$2"; shift 2 ;;
    --bin | --jobs) args+=("$1" "$2"); shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
read_options "${args[@]}"
usage="usage: $0 --before BIN [--bin BIN] [--jobs N] [--min-kib K] TREE..."
[ -n "$before" ] && [ "${#rest[@]}" -gt 0 ] || { echo "$usage" >&2; exit 2; }
for b in "$before" "$bin"; do
  [ -x "$b/code.exe" ] || { echo "no $b/code.exe" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-compare.XXXXXX")"
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
trap 'leave_memory_group; rm -rf "$work"' EXIT
enter_memory_group tarvelin-compare 12G

# One build over one file: its exit status, the digest of its result, and whether a second
# run changed that result. The copy lies beside the file and is named after the build.
cat >"$work/one.sh" <<'EOF'
#!/usr/bin/env bash
bin="$1" tag="$2" file="$3"
copy="$(dirname "$file")/.tarvelin-compare-$tag-$$-$(basename "$file")"
cp "$file" "$copy"
chmod u+w "$copy"
timeout 600 "$bin/code.exe" -A1 -a -c -x -j -n "$copy" >/dev/null 2>&1
rc=$?
digest="$(md5sum <"$copy" | cut -c1-32)"
cp "$copy" "$copy.first"
timeout 600 "$bin/code.exe" -A1 -a -c -x -j -n "$copy" >/dev/null 2>&1
if cmp -s "$copy" "$copy.first"; then second=same; else second=changed; fi
rm -f "$copy" "$copy.first"
printf '%s\t%s\t%s\t%s\n' "$file" "$rc" "$digest" "$second"
EOF
chmod +x "$work/one.sh"

find "${rest[@]}" -type f \( -name '*.c' -o -name '*.h' \) -size +"${minKib}k" \
  -not -name '.tarvelin-compare-*' -print0 | sort -z >"$work/files"
for side in before after; do
  b="$before"
  [ "$side" = after ] && b="$bin"
  xargs -0 -P"$jobs" -n1 "$work/one.sh" "$b" "$side" <"$work/files" | sort >"$work/$side"
done

join -t "$(printf '\t')" "$work/before" "$work/after" |
  awk -F'\t' '$2 != $5 || $3 != $6 { printf "differs: %s (exit %s, %s)\n", $1, $2, $5 }'
awk -F'\t' '$4 == "changed" { print "second run changes (before): " $1 }' "$work/before"
awk -F'\t' '$4 == "changed" { print "second run changes: " $1 }' "$work/after"
files=$(wc -l <"$work/after")
differ=$(join -t "$(printf '\t')" "$work/before" "$work/after" | awk -F'\t' '$2 != $5 || $3 != $6' | wc -l)
changed=$(awk -F'\t' '$4 == "changed"' "$work/after" | wc -l)
echo "compared $files files over $minKib KiB: $differ differ between the builds; a second run changes $changed"
[ "$differ" -eq 0 ]

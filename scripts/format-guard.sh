#!/usr/bin/env bash
# Guards code.exe's output while its code is reshaped: formats every *.c/*.h of a fixed
# corpus (each in a copy beside the original, so that the headers it includes are the
# corpus's own) and keeps, per file, the exit status and digests of the result and of what
# code.exe said on standard error. A later build is compared against that manifest.
#
#   scripts/format-guard.sh corpus DIR                     # fetch and unpack the corpus into DIR
#   scripts/format-guard.sh record  DIR MANIFEST [--bin BIN] [--jobs N]
#   scripts/format-guard.sh compare DIR MANIFEST [--bin BIN] [--jobs N]
#
# The corpus: Debian's bluez, binutils, openvswitch and xorg-server sources; Linux 6.1's
# kernel/, lib/ and mm/; lz4 (npm's lz4 0.6.5) and SQLite (npm's better-sqlite3@12:
# sqlite3.c whole, and after blank-line removal in pieces of about 100 KB); the fuzzer's
# hard patterns, one file each. About 6,700 files; a record takes a few minutes on 8 jobs.
# `compare` prints each file whose exit status or bytes differ and exits 1 if any do.
# The formatters run in a memory cgroup of 12 GiB (cgroup v1) with slots of their own.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage() {
  echo "usage: $0 corpus DIR | record DIR MANIFEST | compare DIR MANIFEST [--bin BIN] [--jobs N]" >&2
  exit 2
}
[ $# -ge 2 ] || usage
mode="$1"
corpus="$(mkdir -p "$2" && cd "$2" && pwd)"
shift 2

if [ "$mode" = corpus ]; then
  deb="$corpus/.deb"
  mkdir -p "$deb/x"
  (cd "$deb" && apt-get download bluez-source binutils-source openvswitch-source \
    xorg-server-source linux-source-6.1)
  for d in "$deb"/*.deb; do dpkg-deb -x "$d" "$deb/x"; done
  src="$deb/x/usr/src"
  tar -xjf "$src"/bluez.tar.bz2 -C "$corpus"
  tar -xJf "$src"/binutils/binutils-*.tar.xz -C "$corpus"
  tar -xzf "$src"/openvswitch/openvswitch.tar.gz -C "$corpus"
  tar -xJf "$src"/xorg-server.tar.xz -C "$corpus"
  tar -xJf "$src"/linux-source-6.1.tar.xz -C "$corpus" \
    linux-source-6.1/kernel linux-source-6.1/lib linux-source-6.1/mm
  mkdir -p "$corpus/npm"
  (cd "$corpus/npm" && npm pack --silent better-sqlite3@12 lz4@0.6.5 >/dev/null &&
    for t in *.tgz; do mkdir -p "${t%.tgz}" && tar -xzf "$t" -C "${t%.tgz}"; done)
  # The pieces of bench/big_files.sh: sqlite3.c after blank-line removal, cut after the
  # first line that is exactly "}" once a piece holds 100,000 bytes.
  python3 - "$corpus"/npm/better-sqlite3-*/package/deps/sqlite3/sqlite3.c "$corpus/sqlite-pieces" <<'EOF'
import os, re, sys
text = open(sys.argv[1], 'rb').read()
kept, continued = [], False
for line in re.findall(rb'[^\r\n]*(?:\r\n|\r|\n)|[^\r\n]+$', text):
    body = line.rstrip(b'\r\n')
    if body or continued:
        kept.append(line if not line.endswith(b'\r') or line.endswith(b'\r\n') else body + b'\r\n')
    continued = body.rstrip(b' \t\f\v').endswith(b'\\')
os.makedirs(sys.argv[2], exist_ok=True)
piece, count = b'', 0
for line in b''.join(kept).splitlines(keepends=True):
    piece += line
    if len(piece) >= 100000 and line.rstrip(b'\r\n') == b'}':
        open(os.path.join(sys.argv[2], 'p%03d.c' % count), 'wb').write(piece)
        piece, count = b'', count + 1
if piece:
    open(os.path.join(sys.argv[2], 'p%03d.c' % count), 'wb').write(piece)
EOF
  # The fuzzer's hard patterns (C string literals of kPatterns), one file each.
  python3 - "$root/tests/fuzz_formatter.cpp" "$corpus/fuzz-patterns" <<'EOF'
import ast, os, re, sys
source = open(sys.argv[1]).read()
table = source[source.index('kPatterns[] = {'):]
table = table[:table.index('\n};')]
os.makedirs(sys.argv[2], exist_ok=True)
for k, literal in enumerate(re.findall(r'^\s*("(?:[^"\\]|\\.)*"),\s*$', table, re.M)):
    open(os.path.join(sys.argv[2], 'pattern%02d.c' % k), 'w').write(ast.literal_eval(literal))
EOF
  rm -rf "$deb"
  find "$corpus" -type f -name '*.[ch]' -not -name '.*' | wc -l
  exit 0
fi

[ "$mode" = record ] || [ "$mode" = compare ] || usage
[ $# -ge 1 ] || usage
manifest="$1"
shift
. "$root/scripts/tree-options.sh"
read_options "$@"
[ ${#rest[@]} -eq 0 ] || usage
[ -x "$bin/code.exe" ] || { echo "no code.exe in $bin" >&2; exit 2; }

# A runaway formatter must meet a limit of its own, not the machine's.
runtime="$(mktemp -d)"
trap 'leave_memory_group; rm -rf "$runtime"' EXIT
enter_memory_group tarvelin-guard 12G
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
# A copy of the programs, so that a build meanwhile does not change them halfway.
mkdir "$runtime/bin"
cp "$bin/code.exe" "$bin/code-format-worker" "$runtime/bin/"
bin="$runtime/bin"
unset TARVELIN_REPORT_FD TARVELIN_MEMORY_BUDGET_MIB TARVELIN_TIME_BOUND_MS

# One line per file: exit status, digest of the result, digest of standard error, path.
# The copy is the hidden `.guard-copy-NAME` beside the original, formatted from its folder,
# so standard error names the same path in every run.
export bin
results="$runtime/results"
format_each() {
  xargs -0 -n 1 -P "$1" sh -c '
    dir=$(dirname "$1"); name=$(basename "$1"); copy=".guard-copy-$name"
    cd "$dir" || exit 1
    cp "$name" "$copy" && chmod u+w "$copy"
    "$bin/code.exe" -A1 -a -c -x -j -n "./$copy" >/dev/null 2>"$copy.err"; rc=$?
    out=$(sha256sum <"$copy" | cut -c1-20); err=$(sha256sum <"$copy.err" | cut -c1-20)
    rm -f "$copy" "$copy.err" ".$copy".tarvelin-*
    printf "%s %s %s %s\n" "$rc" "$out" "$err" "$1"' sh
}
(cd "$corpus" && find . -type f -name '*.[ch]' -not -name '.*' -printf '%P\0' | sort -z |
  format_each "$jobs") >"$results"
sort -k4 "$results" -o "$results"
count=$(wc -l <"$results")

if [ "$mode" = record ]; then
  cp "$results" "$manifest"
  echo "recorded $count files into $manifest"
  awk '{ n[$1]++ } END { for (k in n) printf "  exit %s: %d files\n", k, n[k] }' "$manifest"
  exit 0
fi
# Compare: the same files, exit statuses and result bytes; standard error is listed apart.
# A file that differs is formatted once more, alone: its memory budget is a share of what is
# free, so a big file may be refused while many others are being formatted beside it.
differing=$(awk 'NR == FNR { want[$4] = $1 " " $2; next }
                 ($4 in want) && want[$4] != $1 " " $2 { print $4 }' "$manifest" "$results")
if [ -n "$differing" ]; then
  again="$runtime/again"
  (cd "$corpus" && printf '%s\n' "$differing" | tr '\n' '\0' | format_each 1) >"$again"
  awk 'NR == FNR { redo[$4] = $0; next } ($4 in redo) { print redo[$4]; next } { print }' \
    "$again" "$results" >"$results.merged"
  mv "$results.merged" "$results"
  echo "formatted again alone: $(printf '%s\n' "$differing" | wc -l) files"
fi
awk 'NR == FNR { want[$4] = $1 " " $2; said[$4] = $3; next }
     { seen[$4] = 1
       if (!($4 in want)) { print "new file: " $4; bad++; next }
       if (want[$4] != $1 " " $2) { split(want[$4], w, " ")
         print "differs: " $4 " (exit " w[1] " -> " $1 (w[2] == $2 ? ", same bytes" : ", other bytes") ")"; bad++ }
       else if (said[$4] != $3) { print "says otherwise: " $4; told++ } }
     END { for (f in want) if (!(f in seen)) { print "missing: " f; bad++ }
           printf "compared %d files: %d differ in exit status or bytes, %d only in what they said\n", FNR, bad, told
           exit bad > 0 }' "$manifest" "$results"

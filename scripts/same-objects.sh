#!/usr/bin/env bash
# Checks that tidying a tree changes none of the objects it builds: TREE is copied, configured
# and built as it is; then copied again to the same place, tidied with `tarvelin --tidy -r`
# (its SUB folders only, when named), configured and built the same way. Both builds use
# CFLAGS and CXXFLAGS="-O2 -D__LINE__=0 -Wno-builtin-macro-redefined" (no -g, so that removed lines
# change nothing) and a fixed SOURCE_DATE_EPOCH. Every *.o of the first build is compared with
# its counterpart: the same bytes, or else the code (objdump -dr, file names left out) and
# each .rodata*/.data* section (objcopy -O binary, with its relocations) one by one.
#
#   scripts/same-objects.sh [--bin BIN] [--jobs N] TREE[:SUB,...] [CONFIGURE-OPTION...]
#
# FROM_FIRST_BUILD="FILE ..." (paths in the build) are taken from the first build into the
# second before it starts: files a build script of the tree makes by reading C sources as
# text, which may break when braces move (Open vSwitch's lib/*.inc, include/odp-netlink*.h).
# The builds run in a temporary folder beside TMPDIR (kept when KEEP=1), inside a memory
# cgroup of 12 GiB (v1); each build's output is kept in before.log and after.log there.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/tree-options.sh"
jobs=4
read_options "$@"
set -- "${rest[@]}"
[ $# -ge 1 ] || { echo "usage: $0 [--bin BIN] [--jobs N] TREE[:SUB,...] [CONFIGURE-OPTION...]" >&2; exit 2; }
tree_parts "$1"
shift
tree="$(cd "$tree" && pwd)"
work="$(mktemp -d)"
trap 'leave_memory_group; [ "${KEEP:-0}" = 1 ] || rm -rf "$work"' EXIT
enter_memory_group tarvelin-objects 12G
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" XDG_STATE_HOME="$work/state" SOURCE_DATE_EPOCH=1700000000
cflags="-O2 -D__LINE__=0 -Wno-builtin-macro-redefined"

# Both builds at the same path, so that no path the build writes into an object differs.
# `make clean` first: a source package may ship the objects of its own build.
build() {
  (cd "$work/tree" && ./configure CFLAGS="$cflags" CXXFLAGS="$cflags" "$@" && make clean &&
    if [ "$side" = after ]; then
      for f in ${FROM_FIRST_BUILD:-}; do cp "$work/before/$f" "$f"; done
    fi && make -k -j "$jobs") \
    >"$work/$side.log" 2>&1 || echo "$(basename "$tree"): the $side build failed (see $work/$side.log)"
}
side=before
cp -a "$tree" "$work/tree"
build "$@"
mv "$work/tree" "$work/before"
side=after
cp -a "$tree" "$work/tree"
tidy_copy "$work/tree" >"$work/tidy.out" 2>&1 || true
# The tidied sources keep their times, so that make rebuilds the same generated files (a
# scanner older than its .l, say) in both builds.
(cd "$tree" && find . -type f -name '*.[ch]' -print0) | (cd "$work/tree" && xargs -0 -r -n 200 sh -c \
  'for f; do touch -r "$0/$f" "$f"; done' "$tree")
build "$@"
mv "$work/tree" "$work/after"
echo "work folder: $work"
python3 - "$work" "$(basename "$tree")" "$jobs" <<'PY'
import hashlib, multiprocessing, os, re, subprocess, sys, tempfile
work, name, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3])
before, after = os.path.join(work, 'before'), os.path.join(work, 'after')

def objects(top):
    return {os.path.relpath(os.path.join(d, f), top) for d, _, fs in os.walk(top)
            for f in fs if f.endswith('.o')}

def run(*args):
    return subprocess.run(args, capture_output=True).stdout

def code(path):
    # The first lines name the file; the rest is the same for the same code.
    return run('objdump', '-dr', path).split(b'\n', 3)[-1]

def data(path):
    names = re.findall(rb'^\s*\d+\s+(\.(?:rodata|data)\S*)', run('objdump', '-h', path), re.M)
    sections = {}
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, 'section')
        for n in names:
            n = n.decode()
            subprocess.run(['objcopy', '-O', 'binary', '--only-section=' + n, path, out],
                           capture_output=True)
            body = open(out, 'rb').read() if os.path.exists(out) else b''
            relocs = run('objdump', '-r', '-j', n, path).split(b'\n', 3)[-1]
            sections[n] = hashlib.sha256(body + b'\0' + relocs).hexdigest()
    return sections

def compare(rel):
    a, b = os.path.join(before, rel), os.path.join(after, rel)
    if open(a, 'rb').read() == open(b, 'rb').read():
        return rel, 'identical', ''
    what = []
    if code(a) != code(b):
        what.append('code')
    da, db = data(a), data(b)
    what += [n for n in sorted(set(da) | set(db)) if da.get(n) != db.get(n)]
    return rel, ('differs' if what else 'same code and data'), ' '.join(what)

both = sorted(objects(before) & objects(after))
with multiprocessing.Pool(jobs) as pool:
    results = pool.map(compare, both, chunksize=8)
count = {k: sum(1 for r in results if r[1] == k) for k in ('identical', 'same code and data', 'differs')}
only = sorted(objects(before) ^ objects(after))
print(f'{name}: {len(both)} objects compared: {count["identical"]} identical, '
      f'{count["same code and data"]} the same code and data in other bytes, {count["differs"]} differ; '
      f'{len(only)} built on one side only')
for rel, kind, what in results:
    if kind != 'identical':
        print(f'  {kind}: {rel}: {what}')
for rel in only[:20]:
    print('  one side only: ' + rel)
left = open(os.path.join(work, 'tidy.out'), errors='replace').read().strip()
if left:
    print('  the tidy run said: ' + left.replace('\n', '\n    ')[:3000])
PY

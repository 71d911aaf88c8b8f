#!/usr/bin/env bash
# Counts the strings the preprocessor makes that change when a tree is tidied: each TREE
# is copied twice, one copy tidied with `tarvelin --tidy -r`, and every *.c of both is
# preprocessed (gcc -E -D__LINE__=0, the tree, its include/ and the file's folder on the
# include path, from the tree's top; a header that is made by a build, config.h say, stands in empty). The
# string literals of each file's output are compared in order; the figure is how many
# differ, with the files left alone by the tidy run and the files not preprocessed.
#
#   scripts/stringified-strings.sh [--bin BIN] [--jobs N] TREE[:SUBFOLDER,...]...
#
# TREE:lib,include takes those folders of TREE only (the tidy run and the count alike).
# CPPFLAGS are added to the preprocessor's options (what a tree's configure would define).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/tree-options.sh"
read_options "$@"
set -- "${rest[@]}"
[ $# -ge 1 ] || { echo "usage: $0 [--bin BIN] [--jobs N] TREE[:SUB,...]..." >&2; exit 2; }
work="$(mktemp -d)"
trap 'leave_memory_group; rm -rf "$work"' EXIT
enter_memory_group tarvelin-strings 12G
runtime="$work/runtime"
mkdir -m 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
for argument in "$@"; do
  tree_parts "$argument"
  name="$(basename "$tree")"
  rm -rf "$work/before" "$work/after"
  cp -a "$tree" "$work/before"
  cp -a "$tree" "$work/after"
  tidy_copy "$work/after" >"$work/tidy.out" 2>"$work/tidy.err" || true
  python3 - "$work" "$name" "$jobs" "$subs" <<'PY'
import difflib, multiprocessing, os, re, subprocess, sys
work, name, jobs, subs = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
before, after, stubs = os.path.join(work, 'before'), os.path.join(work, 'after'), os.path.join(work, 'stubs-' + name)
os.makedirs(stubs, exist_ok=True)
extra = os.environ.get('CPPFLAGS', '').split()
folders = subs.split(',') if subs else ['.']
files = sorted(os.path.relpath(os.path.join(d, f), before)
               for s in folders for d, _, fs in os.walk(os.path.join(before, s))
               for f in fs if f.endswith('.c') and not f.startswith('.'))
literal = re.compile(rb'"(?:[^"\\\n]|\\.)*"')
missing = re.compile(rb"fatal error: ([^:]+): No such file or directory")

errors = {}

def strings(top, rel):
    # From the top of the copy, so that __FILE__ is the same path in both.
    args = ['gcc', '-E', '-w', '-D__LINE__=0', *extra, '-I', '.', '-I', 'include', '-I', 'lib',
            '-I', stubs, rel]
    for _ in range(30):
        run = subprocess.run(args, capture_output=True, cwd=top)
        if run.returncode == 0:
            return [m.group(0) for line in run.stdout.split(b'\n') if not line.startswith(b'#')
                    for m in literal.finditer(line)]
        gone = missing.search(run.stderr)
        if not gone:
            errors[rel] = run.stderr.decode(errors='replace').strip().split('\n')[-1]
            return None
        stub = os.path.join(stubs, gone.group(1).decode(errors='replace'))
        os.makedirs(os.path.dirname(stub), exist_ok=True)
        open(stub, 'a').close()
    return None

def compare(rel):
    a = strings(before, rel)
    b = strings(after, rel) if a is not None else None
    if a is None or b is None:
        return rel, None, 0, [errors.get(rel, '')]
    changed, shown = 0, []
    for op, i1, i2, j1, j2 in difflib.SequenceMatcher(None, a, b, autojunk=False).get_opcodes():
        if op != 'equal':
            changed += max(i2 - i1, j2 - j1)
            shown.append((a[i1:i2][:2], b[j1:j2][:2]))
    return rel, changed, len(a), shown

with multiprocessing.Pool(jobs) as pool:
    results = pool.map(compare, files, chunksize=4)
changed = sum(r[1] for r in results if r[1])
total = sum(r[2] for r in results)
failed = [r[0] for r in results if r[1] is None]
left = [l for f in ('tidy.out', 'tidy.err')
        for l in open(os.path.join(work, f), errors='replace').read().splitlines() if l.strip()]
print(f'{name} ({subs or "all"}): {len(files)} .c files, {len(files) - len(failed)} preprocessed, '
      f'{total} strings, {changed} changed; {len(left)} files left alone by the tidy run')
for rel, n, _, shown in results:
    if n:
        print(f'  changed: {rel}: {n}: {shown[:3]}')
for line in left:
    print('  left alone: ' + line)
if failed:
    print('  not preprocessed: ' + ' '.join(failed[:10]) + (' ...' if len(failed) > 10 else ''))
    print('  the first one says: ' + next(r[3][0] for r in results if r[1] is None)[:300])
PY
done

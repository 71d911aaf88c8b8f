#!/usr/bin/env bash
# Measures what a tidy run does to inline assembler blocks on two real trees: sdcc's own
# library (Debian's sdcc-libraries: include/ and lib/src/) and newlib's ARM parts
# (newlib-source: newlib/libc/machine/arm and libgloss/arm). Each tree is copied into WORK,
# its blocks found and the lines inside each one hashed, and it is built; then the copy is
# tidied with `BIN/tarvelin --tidy -r` (standard error and exit status kept), its blocks are
# found again, it is built again at the same path, listed with `--check -r`, and tidied a
# second time. Prints one table (also WORK/summary.md); the files and objects behind each
# figure are in WORK/details.txt, the copy as it was in WORK/TREE/orig.
#
#   scripts/assembler-blocks.sh [--bin BIN] [--jobs N] WORK
#
# A block is `__asm`/`_asm` up to `__endasm`/`_endasm`, `__asm {`, `_asm {` or `asm {` up to
# its closing brace, or `#pragma asm` up to `#pragma endasm` (any case); its lines are those
# between the opening and closing words, with the rest of the opening line and the start of
# the closing one where they hold more than blanks (a block on one line: the text between its
# words). The finder below is this script's own, so that it does not share the formatter's
# view of the text. A block's lines count as changed by difflib, once as they are and once
# with the empty lines of both sides left out (pass 1 takes empty lines out of blocks too).
#
# sdcc: each .c of lib/src/ with `sdcc -m<port> --std-c11 --nostdinc -I include
# [-I include/<the port's folder>] -c` (the copy's headers only; no model flags): a port's
# folder with that port, the common files with every port `sdcc --version` names.
# A port whose assembler Debian does not ship (mos6502) is compiled with -S instead, its .asm
# without comments standing for the object; one that cannot compile a one-line file is left
# out. The .rel is compared byte for byte; the .asm without the lines that echo the C source
# with its file and line number (`;lib/src/x.c:12: ...`). sdcc's register allocation for
# some ports follows where its data lies in memory (a longer PATH is enough to change an hc08
# object): the untouched copy is built a second time with a longer PATH, and an object that
# differs after the tidy run is built again from both sides with PATH longer by 0 to 8
# folders; where the two sides share an object, it is counted apart ("with the memory layout").
# newlib: each .c with four -mcpu/-mthumb|-marm sets, -O2 -g0 -D__LINE__=0 (libc's include/,
# string/, ctype/ and locale/, which they include, copied beside them and not tidied); objects
# are compared once stripped of debug information and .comment (objcopy), objdump -dr giving
# the hint.
#
# Installs sdcc, sdcc-libraries, newlib-source and gcc-arm-none-eabi with apt-get where
# missing. Runs inside a memory cgroup of 12 GiB (v1).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/tree-options.sh"
read_options "$@"
set -- "${rest[@]}"
[ $# -eq 1 ] || { echo "usage: $0 [--bin BIN] [--jobs N] WORK" >&2; exit 2; }
[ -x "$bin/tarvelin" ] || { echo "no $bin/tarvelin: build first (scripts/test.sh or cmake)" >&2; exit 2; }
mkdir -p "$1"
work="$(cd "$1" && pwd)"

install_missing() {
  local missing=() p sudo=()
  for p in sdcc sdcc-libraries newlib-source gcc-arm-none-eabi; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The copies: WORK/TREE/tree is built, tidied and built again; WORK/TREE/orig stays as shipped.
copy_sdcc() {
  local share=/usr/share/sdcc
  [ -d "$share/lib/src" ] || { echo "no $share/lib/src: sdcc-libraries has moved it" >&2; exit 1; }
  mkdir -p "$work/sdcc/orig/lib"
  cp -a "$share/include" "$work/sdcc/orig/"
  cp -a "$share/lib/src" "$work/sdcc/orig/lib/"
}

copy_newlib() {
  local tarball
  tarball="$(ls /usr/src/newlib/newlib-*.tar.xz | head -n 1)"
  mkdir -p "$work/newlib/orig"
  tar -xJf "$tarball" -C "$work/newlib/orig" --strip-components=1 --wildcards \
    '*/newlib/libc/include' '*/newlib/libc/string' '*/newlib/libc/ctype' '*/newlib/libc/locale' \
    '*/newlib/libc/machine/arm' '*/libgloss/arm'
}

# build TREE SIDE: compiles WORK/TREE/tree into WORK/TREE/SIDE (before, again or after). The
# second build of the untouched copy (again) runs with a longer PATH, which moves sdcc's data
# in memory: what differs then is what sdcc's memory layout decides.
build() {
  local top="$work/$1" padding=0
  rm -rf "${top:?}/$2"
  mkdir -p "$top/$2"
  [ "$2" = again ] && padding=3
  case "$1" in
    sdcc) python3 "$work/measure.py" sdcc-build "$top/tree" "$top/$2" "$jobs" "$padding" ;;
    newlib) python3 "$work/measure.py" arm-build "$top/tree" "$top/$2" "$jobs" ;;
  esac
}

# tidy TREE OUT FOLDER...: the tidy run over the copy's FOLDERs, from the copy's top so that
# its lines name the files as the counts do; standard error to OUT.err, the status to OUT.rc.
tidy() {
  local top="$work/$1" out="$2" status=0
  shift 2
  (cd "$top/tree" && "$bin/tarvelin" --tidy -r "$@") >"$top/$out.out" 2>"$top/$out.err" || status=$?
  echo "$status" >"$top/$out.rc"
}

# measure TREE FOLDER...: the whole course for one tree.
measure() {
  local name="$1" top="$work/$1" status=0
  shift
  rm -rf "$top/tree"
  cp -a "$top/orig" "$top/tree"
  echo "$name: counting blocks, building twice"
  python3 "$work/measure.py" blocks "$top/tree" "$top/blocks-before.json" "$@"
  build "$name" before
  build "$name" again
  echo "$name: tidying, counting, building"
  tidy "$name" tidy "$@"
  python3 "$work/measure.py" blocks "$top/tree" "$top/blocks-after.json" "$@"
  build "$name" after
  if [ "$name" = sdcc ]; then
    python3 "$work/measure.py" sdcc-layout "$top" "$jobs"
  fi
  echo "$name: --check, a second tidy run"
  python3 "$work/measure.py" digests "$top/tree" "$top/digests-1.json" "$@"
  (cd "$top/tree" && "$bin/tarvelin" --check -r "$@") >"$top/check.out" 2>"$top/check.err" || status=$?
  echo "$status" >"$top/check.rc"
  tidy "$name" tidy2 "$@"
  python3 "$work/measure.py" digests "$top/tree" "$top/digests-2.json" "$@"
}

install_missing
trap 'leave_memory_group' EXIT
enter_memory_group tarvelin-assembler 12G
mkdir -p -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" XDG_STATE_HOME="$work/state"
rm -rf "$work/sdcc" "$work/newlib"
copy_sdcc
copy_newlib
cat >"$work/measure.py" <<'PY'
import difflib, hashlib, json, multiprocessing, os, re, subprocess, sys

# --- Assembler blocks, found on their own -------------------------------------------------
# What counts as a block: `__asm` or `_asm` up to `__endasm`/`_endasm`; `__asm {`, `_asm {`
# or `asm {` up to the matching brace; a `#pragma asm` line up to a `#pragma endasm` line (any
# letter case, any blanks around the `#`). Comments, strings and character constants of the C
# around the blocks are stepped over; a block's inside is taken as it stands (an assembler
# comment may hold a quote). `__asm__(...)` and `asm(...)` hold their code in strings: they
# are counted apart, not as blocks.
NEXT = re.compile(
    rb'(?P<comment>//|/\*)|(?P<string>")|(?P<char>\')'
    rb'|(?P<pragma>^[ \t]*#[ \t]*pragma[ \t]+asm\b)'
    rb'|(?P<strings>\b__asm__\b|\basm\b(?=\s*(?:\(|volatile\b|__volatile__\b)))'
    rb'|(?P<keyword>\b(?:__asm|_asm|asm)\b)', re.M | re.I)
END_KEYWORD = re.compile(rb'\b_?_endasm\b')
END_PRAGMA = re.compile(rb'^[ \t]*#[ \t]*pragma[ \t]+endasm\b[^\n]*', re.M | re.I)
CONDITIONAL = re.compile(rb'^\s*#\s*(if|ifdef|ifndef|elif|else|endif)\b')
OPENING_AGAIN = re.compile(rb'\b_?_asm\b|^[ \t]*#[ \t]*pragma[ \t]+asm\b', re.M | re.I)
BLANKS = re.compile(rb'\s*')


def skip_comment(text, at):
    if text.startswith(b'/*', at):
        end = text.find(b'*/', at + 2)
        return len(text) if end < 0 else end + 2
    while True:  # a line comment goes on past a backslash at the line's end
        end = text.find(b'\n', at)
        if end < 0:
            return len(text)
        if not text[:end].rstrip(b'\r').endswith(b'\\'):
            return end
        at = end + 1


def skip_quoted(text, at):
    quote = text[at:at + 1]
    at += 1
    while at < len(text):
        c = text[at:at + 1]
        if c == b'\\':
            at += 2
        elif c == quote:
            return at + 1
        elif c == b'\n':  # unterminated: ends with its line, as the compiler's lexer would
            return at
        else:
            at += 1
    return at


def logical_line_start(text, at):
    start = text.rfind(b'\n', 0, at) + 1
    while start > 0 and text[:start - 1].rstrip(b'\r').endswith(b'\\'):
        start = text.rfind(b'\n', 0, start - 1) + 1
    return start


def inside_lines(inside):
    """The lines of a block between its opening and closing words, as they stand. The rest of
    the opening line and the start of the closing one count only when they hold more than
    blanks; a block on one line is what stands between its two words."""
    lines = inside.split(b'\n')
    if len(lines) == 1:
        return lines
    first, last = lines[0], lines[-1]
    kept = ([first] if first.strip() else []) + lines[1:-1]
    return kept + ([last] if last.strip() else [])


def describe(text, form, start, closed, lines, inside):
    """A block found at START and closed at CLOSED: its line, form, lines and traits."""
    head = text[logical_line_start(text, start):start]
    depth, crosses = 0, False
    for l in lines:
        m = CONDITIONAL.match(l)
        if m:
            depth += {b'if': 1, b'ifdef': 1, b'ifndef': 1, b'endif': -1}.get(m.group(1), 0)
            if depth < 0 or (depth == 0 and m.group(1) in (b'elif', b'else')):
                crosses = True
    return {
        'line': line_of(text, start), 'form': form,
        'in_define': bool(re.match(rb'\s*#\s*define\b', head)),
        'one_line': b'\n' not in text[start:closed],
        'conditionals': any(CONDITIONAL.match(l) for l in lines),
        'crosses_if': crosses or depth != 0,
        'opens_again': bool(OPENING_AGAIN.search(inside)),
        'lines': [l.decode('latin-1') for l in lines],
        'digest': hashlib.sha256(b'\n'.join(lines)).hexdigest()[:16],
    }


def line_of(text, at):
    return text.count(b'\n', 0, at) + 1


def pragma_block(text, m):
    """`#pragma asm` ... `#pragma endasm`: the whole lines between the two."""
    body = text.find(b'\n', m.end()) + 1 or len(text)
    end = END_PRAGMA.search(text, body)
    if not end:
        return {'line': line_of(text, m.start()), 'form': 'unterminated #pragma asm'}, m.end()
    inside = text[body:end.start()]
    form = '#pragma asm ... #pragma endasm'
    spelt = text[m.start():m.end()].strip()
    if spelt != b'#pragma asm':
        form += ' (spelt %s)' % spelt.decode('latin-1')
    return describe(text, form, m.start(), end.end(), inside.split(b'\n')[:-1], inside), end.end()


def brace_block(text, m, brace):
    """`__asm {`, `_asm {` or `asm {` up to the brace that closes it."""
    depth, close = 0, brace
    while close < len(text):
        depth += {b'{': 1, b'}': -1}.get(text[close:close + 1], 0)
        if depth == 0:
            break
        close += 1
    word = m.group(0).decode()
    if close >= len(text):
        return {'line': line_of(text, m.start()), 'form': f'unterminated {word} {{'}, m.end()
    inside = text[brace + 1:close]
    return describe(text, f'{word} {{ ... }}', m.start(), close + 1, inside_lines(inside), inside), close + 1


def keyword_block(text, m):
    """`__asm` or `_asm` up to the first `__endasm` or `_endasm`."""
    word = m.group(0).decode()
    end = END_KEYWORD.search(text, m.end())
    if not end:
        return {'line': line_of(text, m.start()), 'form': 'unterminated ' + word}, m.end()
    inside = text[m.end():end.start()]
    form = f'{word} ... {end.group(0).decode()}'
    if not re.match(rb'\s*;', text[end.end():end.end() + 20]):
        form += ' (no ; after it)'
    return describe(text, form, m.start(), end.end(), inside_lines(inside), inside), end.end()


def find_blocks(text):
    """The blocks of a file's bytes, and how many `__asm__(`/`asm(` statements it holds."""
    blocks, strings, at = [], 0, 0
    while True:
        m = NEXT.search(text, at)
        if not m:
            return blocks, strings
        kind, word = m.lastgroup, m.group(0)
        brace = BLANKS.match(text, m.end()).end()
        if kind == 'comment':
            at = skip_comment(text, m.start())
        elif kind in ('string', 'char'):
            at = skip_quoted(text, m.start())
        elif kind == 'strings':
            strings += 1
            at = m.end()
        elif kind == 'pragma':
            block, at = pragma_block(text, m)
            blocks.append(block)
        elif word.islower() and text[brace:brace + 1] == b'{':
            block, at = brace_block(text, m, brace)
            blocks.append(block)
        elif word in (b'__asm', b'_asm'):
            block, at = keyword_block(text, m)
            blocks.append(block)
        else:  # `asm` not before a brace, or `__ASM`: a word like any other
            at = m.end()


def sources(top, folders, endings=('.c', '.h')):
    for folder in folders:
        for d, subs, fs in os.walk(os.path.join(top, folder)):
            subs.sort()
            for f in sorted(fs):
                if f.lower().endswith(endings) and not f.startswith('.'):
                    yield os.path.relpath(os.path.join(d, f), top)


def blocks_command(top, out, *folders):
    found = {}
    for rel in sources(top, folders):
        data = open(os.path.join(top, rel), 'rb').read()
        blocks, strings = find_blocks(data)
        found[rel] = {'blocks': blocks, 'string_statements': strings,
                      'digest': hashlib.sha256(data).hexdigest()}
    json.dump(found, open(out, 'w'), indent=0)


def digests_command(top, out, *folders):
    json.dump({rel: hashlib.sha256(open(os.path.join(top, rel), 'rb').read()).hexdigest()
               for rel in sources(top, folders)}, open(out, 'w'), indent=0)


# --- Building ------------------------------------------------------------------------------
# The port's own header folder under include/.
PORT_INCLUDES = {'mcs51': 'mcs51', 'ds390': 'ds390', 'TININative': 'ds390', 'ds400': 'ds400',
                 'hc08': 'hc08', 's08': 'hc08', 'z180': 'z180', 'r2k': 'rab', 'r2ka': 'rab', 'r3ka': 'rab'}
# The .asm echoes each C line with its file and number (`;lib/src/x.c:12: ...`, some ports
# with a tab after the `;` or a blank before the number).
SOURCE_ECHO = re.compile(rb'^;\s*[^\s:]+\.[ch]:\s*\d+: .*\n', re.M)
# Where the port's assembler is missing, the .asm is all there is: its code is the .asm
# without comments, the numbers sdcc gives local names (`___uitoa_tmp_131072_32`) folded.
ASM_COMMENT = re.compile(rb'[ \t]*;[^\n]*')
LOCAL_NUMBERS = re.compile(rb'\b(\w+?)_\d+_\d+\b')


def first_error(said):
    lines = [l for l in said.decode(errors='replace').split('\n') if l.strip()]
    wanted = [l for l in lines if re.search(r'error|not found|cannot', l, re.I)]
    return ((wanted or lines or [''])[0]).strip()[:300]


def sdcc_args(port, rel, target, mode):
    args = ['sdcc', '-m' + port, '--std-c11', '--nostdinc', '-I', 'include']
    if port in PORT_INCLUDES:
        args += ['-I', 'include/' + PORT_INCLUDES[port]]
    return args + ['-c' if mode == 'object' else '-S', rel, '-o', target]


def sdcc_ports(out):
    """The ports `sdcc --version` names, each tried on a one-line file: `object` where it
    compiles and assembles, `assembler text` where only its assembler is missing (the
    generated .asm is what is compared), else left out with what it said."""
    first = subprocess.run(['sdcc', '--version'], capture_output=True, text=True).stdout.split('\n')[0]
    probe = os.path.join(out, 'probe')
    os.makedirs(probe, exist_ok=True)
    open(os.path.join(probe, 'probe.c'), 'w').write('int probe(int a) { return a + 1; }\n')
    ports = {}
    for port in re.search(r':\s*(\S+)', first).group(1).split('/'):
        ports[port] = None
        for mode, ending in (('object', '.rel'), ('assembler text', '.asm')):
            target = os.path.join(probe, port + ending)
            run = subprocess.run(sdcc_args(port, 'probe.c', target, mode), capture_output=True, cwd=probe)
            if run.returncode == 0 and os.path.exists(target):
                ports[port] = mode
                break
            ports[port] = ports[port] or 'left out: ' + first_error(run.stderr + run.stdout)
    return ports


def compile_jobs(top, ports):
    """Each .c of lib/src with the ports it is built for: those of a port's folder with that
    port, the common ones with every port; the .c of a folder no port of this sdcc has stay out."""
    usable = [p for p, mode in ports.items() if not mode.startswith('left out')]
    jobs, unbuilt = [], []
    for rel in sources(top, ['lib/src'], ('.c',)):
        parts = rel.split(os.sep)
        if len(parts) == 3:
            jobs += [(port, rel) for port in usable]
        elif parts[2] in usable:
            jobs.append((parts[2], rel))
        else:
            unbuilt.append(rel)
    return jobs, unbuilt


def padded_path(padding):
    """PATH with PADDING folders that do not exist before it: sdcc keeps its PATH, so this moves
    what it allocates after, which is all a longer PATH changes."""
    return ':'.join([f'/nonexistent-{i}' for i in range(padding)] + [os.environ['PATH']])


def sdcc_compile(job):
    port, rel, mode, top, out, padding = job
    stem = os.path.join(out, port, os.path.splitext(rel)[0])
    os.makedirs(os.path.dirname(stem), exist_ok=True)
    target = stem + ('.rel' if mode == 'object' else '.asm')
    run = subprocess.run(['timeout', '300'] + sdcc_args(port, rel, target, mode), capture_output=True, cwd=top,
                         env=dict(os.environ, PATH=padded_path(padding)))
    ok = run.returncode == 0 and os.path.exists(target)
    return port, rel, ok, '' if ok else first_error(run.stderr + run.stdout).replace(out + os.sep, '')


def sdcc_build_command(top, out, jobs, padding='0'):
    ports = sdcc_ports(out)
    todo, unbuilt = compile_jobs(top, ports)
    with multiprocessing.Pool(int(jobs)) as pool:
        results = pool.map(sdcc_compile, [(p, rel, ports[p], top, out, int(padding)) for p, rel in todo],
                           chunksize=4)
    write_status(out, ports, results, unbuilt)


LAYOUTS = range(9)


def sdcc_layout_command(top, jobs):
    """sdcc's register allocation for some ports (hc08, s08) follows where its data lies in
    memory: the same source can give two objects when only the length of PATH differs. Each
    object whose code differs after the tidy run is built again from the copy as shipped (orig/,
    at a path of the same length) and from the tidied one, with PATH longer by 0 to 8 folders;
    layout.json tells, for each, whether some build of one side gave the code of some build of
    the other."""
    ports, rows = compare_objects('sdcc', os.path.join(top, 'before'), os.path.join(top, 'after'))
    differing = [(port, rel) for port, rel, what, _ in rows if what == 'differs']
    jobs_list = [(port, rel, ports[port], os.path.join(top, side), os.path.join(top, 'layout', f'{side}-{k}'), k)
                 for port, rel in differing for side in ('orig', 'tree') for k in LAYOUTS]
    with multiprocessing.Pool(int(jobs)) as pool:
        pool.map(sdcc_compile, jobs_list)
    shared = {}
    for port, rel in differing:
        codes = {side: {sdcc_outputs(os.path.join(top, 'layout', f'{side}-{k}'), port, rel)[0] for k in LAYOUTS}
                 for side in ('orig', 'tree')}
        shared[f'{port} {rel}'] = bool(codes['orig'] & codes['tree'])
    json.dump(shared, open(os.path.join(top, 'layout.json'), 'w'), indent=0)


def write_status(out, ports, results, unbuilt):
    """status.json for the comparison; built.txt tells which object built, one a line."""
    json.dump({'ports': ports, 'results': results, 'unbuilt': unbuilt},
              open(os.path.join(out, 'status.json'), 'w'), indent=0)
    with open(os.path.join(out, 'built.txt'), 'w') as listing:
        for port, rel, ok, why in results:
            listing.write(f'{port}\t{rel}\t{"built" if ok else "not built: " + why}\n')
        for rel in unbuilt:
            listing.write(f'-\t{rel}\tno port of this sdcc\n')


# The ARM builds of newlib: each .c with each of these, -O2 and no debug information.
ARM_VARIANTS = {'cortex-m4': ['-mcpu=cortex-m4', '-mthumb'], 'cortex-m0': ['-mcpu=cortex-m0', '-mthumb'],
                'arm7tdmi': ['-mcpu=arm7tdmi', '-marm'], 'cortex-a9': ['-mcpu=cortex-a9', '-marm']}
ARM_FOLDERS = ['newlib/libc/machine/arm', 'libgloss/arm']


def arm_compile(job):
    variant, rel, top, out = job
    target = os.path.join(out, variant, os.path.splitext(rel)[0] + '.o')
    os.makedirs(os.path.dirname(target), exist_ok=True)
    args = ['arm-none-eabi-gcc', *ARM_VARIANTS[variant], '-O2', '-g0', '-D__LINE__=0',
            '-Wno-builtin-macro-redefined', '-I', 'newlib/libc/machine/arm', '-I', 'newlib/libc/include',
            '-I', 'libgloss/arm', '-c', rel, '-o', target]
    run = subprocess.run(args, capture_output=True, cwd=top)
    return variant, rel, run.returncode == 0, '' if run.returncode == 0 else first_error(run.stderr)


def arm_build_command(top, out, jobs):
    todo = [(v, rel, top, out) for rel in sources(top, ARM_FOLDERS, ('.c',)) for v in ARM_VARIANTS]
    with multiprocessing.Pool(int(jobs)) as pool:
        results = pool.map(arm_compile, todo)
    write_status(out, {v: 'object' for v in ARM_VARIANTS}, results, [])


# --- Comparing objects ---------------------------------------------------------------------
def sdcc_outputs(out, port, rel):
    stem = os.path.join(out, port, os.path.splitext(rel)[0])
    rel_file = stem + '.rel'
    text = SOURCE_ECHO.sub(b'', open(stem + '.asm', 'rb').read())
    if os.path.exists(rel_file):
        return open(rel_file, 'rb').read(), text
    code = b'\n'.join(l for l in ASM_COMMENT.sub(b'', text).split(b'\n') if l.strip())
    return LOCAL_NUMBERS.sub(rb'\1_N_N', code), text


def arm_outputs(out, variant, rel):
    path = os.path.join(out, variant, os.path.splitext(rel)[0] + '.o')
    stripped = path + '.stripped'
    subprocess.run(['arm-none-eabi-objcopy', '--strip-debug', '--remove-section=.comment', path, stripped],
                   check=True)
    code = open(stripped, 'rb').read()
    listing = subprocess.run(['arm-none-eabi-objdump', '-dr', stripped], capture_output=True).stdout
    return code, listing.split(b'\n', 3)[-1]  # the first lines name the file


def hint(a, b):
    lines = [l for l in difflib.unified_diff(a.decode('latin-1').split('\n'), b.decode('latin-1').split('\n'),
                                             lineterm='', n=0)
             if l[:1] in '+-' and not l.startswith(('+++', '---'))]
    return ' | '.join(l.strip()[:60] for l in lines[:4]) + (' | ...' if len(lines) > 4 else '')


def compare_objects(kind, before, after, layout=None):
    """Each object of the first build against the second: 'identical' when the code (the .rel,
    or the stripped .o) and the listing (.asm without its C echo, or objdump -dr) agree,
    'listing only' when the code does and the listing does not, 'layout' when the code differs
    but builds with another memory layout of sdcc share it (LAYOUT, the file layout.json), else
    'differs' with a hint."""
    shared = json.load(open(layout)) if layout and os.path.exists(layout) else {}
    read = sdcc_outputs if kind == 'sdcc' else arm_outputs
    a_status = json.load(open(os.path.join(before, 'status.json')))
    b_status = json.load(open(os.path.join(after, 'status.json')))
    built_after = {(p, rel) for p, rel, ok, _ in b_status['results'] if ok}
    said_after = {(p, rel): why for p, rel, ok, why in b_status['results'] if not ok}
    rows = []
    for port, rel, ok, _ in a_status['results']:
        if not ok:
            rows.append((port, rel, 'not built before', ''))
        elif (port, rel) not in built_after:
            rows.append((port, rel, 'no longer builds', said_after.get((port, rel), 'not tried')))
        else:
            code_a, text_a = read(before, port, rel)
            code_b, text_b = read(after, port, rel)
            if code_a == code_b and text_a == text_b:
                rows.append((port, rel, 'identical', ''))
            elif code_a == code_b:
                rows.append((port, rel, 'listing only', hint(text_a, text_b)))
            elif shared.get(f'{port} {rel}'):
                rows.append((port, rel, 'layout', hint(text_a, text_b)))
            else:
                rows.append((port, rel, 'differs', hint(text_a, text_b)))
    return a_status['ports'], rows


# --- The report ----------------------------------------------------------------------------
def changed_lines(a, b):
    """How many lines of a block differ (difflib: the larger side of each change), and the
    first change as (line before, line after)."""
    n, first = 0, None
    for op, i1, i2, j1, j2 in difflib.SequenceMatcher(None, a, b, autojunk=False).get_opcodes():
        if op != 'equal':
            n += max(i2 - i1, j2 - j1)
            first = first or (a[i1:i2][:1], b[j1:j2][:1])
    return n, first


def block_changes(before, after):
    """Per file whose blocks' lines differ: (lines changed, lines changed once the empty lines
    of both sides are left out, the first change). Blocks pair in their order; a block more or
    fewer counts all the lines of those left unpaired."""
    changes = {}
    for rel, old in before.items():
        a = [x for x in old['blocks'] if 'lines' in x]
        b = [x for x in after.get(rel, {'blocks': []})['blocks'] if 'lines' in x]
        changed = beyond_empty = 0
        first = None
        for i in range(max(len(a), len(b))):
            la = a[i]['lines'] if i < len(a) else []
            lb = b[i]['lines'] if i < len(b) else []
            n, where = changed_lines(la, lb)
            changed += n
            beyond_empty += changed_lines([l for l in la if l.strip()], [l for l in lb if l.strip()])[0]
            if where and not first:
                first = ((a if i < len(a) else b)[i]['line'],) + where
        if changed:
            changes[rel] = (changed, beyond_empty, first)
    return changes


def left_alone(path, files):
    """The tidy run's lines `PATH: reason` for the files of the tree, and its summary line."""
    reasons, summary = {}, ''
    for line in open(path, errors='replace').read().splitlines():
        name, _, why = line.partition(': ')
        if name in files:
            reasons[name] = why
        elif line.startswith(('files: ', '文件')):
            summary = line
    return reasons, summary


def cause(why):
    for words, name in (('assembler', 'assembler'), ('syntax error', 'syntax error'),
                        ('would change what its code means', 'would change what its code means')):
        if words in why:
            return name
    return re.sub(r'\d+', 'N', why.split(';')[0])


def read(path, default=''):
    return open(path).read().strip() if os.path.exists(path) else default


def count(rows, what, port=None):
    return sum(1 for r in rows if r[2] == what and (port is None or r[0] == port))


def shapes(blocks):
    """How the blocks look: each form and each trait, with how many and the first place."""
    seen = {}
    for rel, entry in sorted(blocks.items()):
        for b in entry['blocks']:
            traits = [b['form']] + [t for t, flag in (
                ('inside a #define', b.get('in_define')), ('on one line', b.get('one_line')),
                ('holding #if/#else/#endif lines', b.get('conditionals')),
                ('crossing an #if branch', b.get('crosses_if')),
                ('holding another opening word', b.get('opens_again'))) if flag]
            for t in traits:
                n, places = seen.get(t, (0, []))
                seen[t] = (n + 1, places + [f'{rel}:{b["line"]}'] if len(places) < 3 else places)
    return seen


TREES = [('sdcc', 'sdcc library (include/, lib/src/)'),
         ('newlib', 'newlib ARM (libc/machine/arm, libgloss/arm)')]


def tree_facts(work, tree):
    top = os.path.join(work, tree)
    load = lambda name: json.load(open(os.path.join(top, name)))
    before, after = load('blocks-before.json'), load('blocks-after.json')
    reasons, summary = left_alone(os.path.join(top, 'tidy.err'), set(before))
    kinds, rows = compare_objects(tree, os.path.join(top, 'before'), os.path.join(top, 'after'),
                                  os.path.join(top, 'layout.json'))
    _, again = compare_objects(tree, os.path.join(top, 'before'), os.path.join(top, 'again'))
    first, second = load('digests-1.json'), load('digests-2.json')
    return {
        'before': before, 'changes': block_changes(before, after),
        'with_blocks': {rel for rel, e in before.items() if e['blocks']},
        'reasons': reasons, 'summary': summary, 'tidy_rc': read(os.path.join(top, 'tidy.rc')),
        'kinds': kinds, 'rows': rows, 'again': again,
        'check': [l for l in read(os.path.join(top, 'check.out')).splitlines() if l.strip()],
        'check_rc': read(os.path.join(top, 'check.rc')),
        'twice': sorted(r for r in first if first[r] != second.get(r)),
        'tidy2_rc': read(os.path.join(top, 'tidy2.rc')),
    }


def figures(f, causes):
    changes, rows, blocks = f['changes'], f['rows'], f['with_blocks']
    refused = {}
    for rel, why in f['reasons'].items():
        refused.setdefault(cause(why), []).append(rel)
    built_after = sum(count(rows, k) for k in ('identical', 'listing only', 'layout', 'differs'))
    gone = {r[1] for r in rows if r[2] == 'no longer builds'}
    return [
        ('.c/.h files', len(f['before'])),
        ('files with assembler blocks (blocks)',
         f'{len(blocks)} ({sum(len(f["before"][r]["blocks"]) for r in blocks)})'),
        ('files with `__asm__(…)`/`asm(…)` statements, not blocks',
         sum(1 for e in f['before'].values() if e['string_statements'])),
        ('files whose block lines changed (lines)', f'{len(changes)} ({sum(c[0] for c in changes.values())})'),
        ('… empty lines left out: files whose block lines changed (lines)',
         f'{sum(1 for c in changes.values() if c[1])} ({sum(c[1] for c in changes.values())})'),
        ('files refused by the tidy run (with blocks)',
         f'{len(f["reasons"])} ({sum(1 for r in f["reasons"] if r in blocks)})'),
        *[(f'… {name}', f'{len(refused.get(name, []))} ({sum(1 for r in refused.get(name, []) if r in blocks)})')
          for name in causes],
        ('the tidy run: exit status; summary', f'{f["tidy_rc"]}; {f["summary"]}'),
        ('objects built before', len(rows) - count(rows, 'not built before')),
        ('objects built after', built_after),
        ('… identical', count(rows, 'identical')),
        ('… the same code, another listing', count(rows, 'listing only')),
        ('… differing only as sdcc\'s memory layout makes it differ', count(rows, 'layout')),
        ('… differing', count(rows, 'differs')),
        ('objects no longer built (their files)', f'{count(rows, "no longer builds")} ({len(gone)})'),
        ('objects of two builds of the untouched tree that differ (the second with a longer PATH)',
         len(f['again']) - count(f['again'], 'identical') - count(f['again'], 'not built before')),
        ('`--check -r` after the tidy run: files listed (exit status)', f'{len(f["check"])} ({f["check_rc"]})'),
        ('a second tidy run: files changed (exit status)', f'{len(f["twice"])} ({f["tidy2_rc"]})'),
    ]


def port_rows(f):
    rows = f['rows']
    for port, kind in f['kinds'].items():
        mine = [r for r in rows if r[0] == port]
        n = lambda what: sum(1 for r in mine if r[2] == what)
        yield (f'| {port} | {kind} | {len(mine)} | {len(mine) - n("not built before")} | '
               f'{n("identical") + n("listing only") + n("layout") + n("differs")} | {n("identical")} | '
               f'{n("listing only")} | {n("layout")} | {n("differs")} | {n("no longer builds")} |')


def details(f, title):
    text = [f'## {title}', '', 'block shapes (how many, the first places):']
    for trait, (n, places) in sorted(shapes(f['before']).items(), key=lambda x: -x[1][0]):
        text.append(f'  {trait}: {n} ({", ".join(places)})')
    text.append('files whose block lines changed (lines; lines once empty lines are left out; the first change):')
    for rel, (n, beyond_empty, (line, a, b)) in sorted(f['changes'].items()):
        text.append(f'  {rel}: {n}; {beyond_empty}; in the block of line {line}: {a!r} -> {b!r}')
    sections = [('files refused by the tidy run', [f'{rel}: {why}' for rel, why in sorted(f['reasons'].items())])]
    for what, heading in (('no longer builds', 'objects no longer built'),
                          ('differs', 'objects differing (the first lines of the listing that differ)'),
                          ('layout', 'objects differing only as sdcc\'s memory layout makes them differ'),
                          ('listing only', 'objects whose listing alone differs')):
        sections.append((heading, [f'{p} {rel}: {why}' for p, rel, w, why in f['rows'] if w == what]))
    sections.append(('objects of the second build of the untouched copy that differ from the first',
                     [f'{p} {rel}: {why}' for p, rel, w, why in f['again'] if w in ('differs', 'listing only')]))
    sections += [('listed by --check after the tidy run', f['check']), ('changed by a second tidy run', f['twice'])]
    for heading, lines in sections:
        text.append(f'{heading}: {len(lines)}')
        text += ['  ' + l for l in lines]
    return text + ['']


def report_command(work):
    facts = {tree: tree_facts(work, tree) for tree, _ in TREES}
    causes = sorted({cause(why) for f in facts.values() for why in f['reasons'].values()})
    table = {tree: dict(figures(facts[tree], causes)) for tree, _ in TREES}
    out = ['| | ' + ' | '.join(title for _, title in TREES) + ' |', '|---|' + '---:|' * len(TREES)]
    for name in table['sdcc']:
        out.append(f'| {name} | ' + ' | '.join(str(table[tree][name]) for tree, _ in TREES) + ' |')
    out += ['', '| port or build | built as | tried | built before | after | identical | '
                'same code, another listing | differing with the memory layout | differing | no longer built |',
            '|---|---|---:|---:|---:|---:|---:|---:|---:|---:|']
    for tree, _ in TREES:
        out += port_rows(facts[tree])
    long = [line for tree, title in TREES for line in details(facts[tree], title)]
    open(os.path.join(work, 'summary.md'), 'w').write('\n'.join(out) + '\n')
    open(os.path.join(work, 'details.txt'), 'w').write('\n'.join(long))
    print('\n'.join(out))
    print(f'\nthe files and objects behind each figure: {os.path.join(work, "details.txt")}')


if __name__ == '__main__':
    {'blocks': blocks_command, 'digests': digests_command, 'sdcc-build': sdcc_build_command,
     'sdcc-layout': sdcc_layout_command, 'arm-build': arm_build_command, 'report': report_command}[sys.argv[1]](*sys.argv[2:])
PY
measure sdcc include lib/src
measure newlib newlib/libc/machine/arm libgloss/arm
python3 "$work/measure.py" report "$work"

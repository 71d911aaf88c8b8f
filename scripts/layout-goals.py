#!/usr/bin/env python3
"""The figures of scripts/layout-goals.sh, read off the copies it made.

  layout-goals.py same OURS THEIRS SOURCE DIFFERENCES
      files of OURS byte for byte as in THEIRS: prints "SAME FILES"; the first difference of
      every other file goes to DIFFERENCES, with its kind; then the commonest kinds, one a
      line: "COUNT<TAB>KIND<TAB>PATH:LINE". SOURCE is the tree both were made from (as pass 1
      leaves it), to tell a part kept as written.
  layout-goals.py tabs TREE EXAMPLES
      lines beginning with a tab outside comments, string literals and inline assembler:
      prints "CODE_LINES FILES OTHER_LINES" (OTHER: only a comment or blanks after the tab);
      the first lines of each file go to EXAMPLES.
  layout-goals.py comments TREE LEFT_OUT
      pairs of neighbouring lines that both end in a trailing comment: prints
      "UNALIGNED PAIRS" (UNALIGNED: the comments start in different columns), over the files
      of TREE but LEFT_OUT (a name).

The lexer is an approximation: enough for C as written in these trees, not a compiler's.
"""
import bisect
import difflib
import os
import re
import sys
from collections import Counter
from multiprocessing import Pool

TOKEN = re.compile(r'''
    (?P<nl>\n)
  | (?P<comment>//(?:[^\n\\]|\\.)*|/\*.*?(?:\*/|\Z))
  | (?P<literal>"(?:[^"\\\n]|\\.)*"?|'(?:[^'\\\n]|\\.)*'?)
  | (?P<blank>(?:[ \t\f\v\r]|\\\r?\n)+)
  | (?P<code>[A-Za-z_0-9]+|.)
''', re.S | re.X)

# The inline assembler blocks code.exe keeps line by line.
ASSEMBLER = re.compile(r'''
    \b(?:__asm|_asm)\b(?!\s*[({])(?!\s*(?:volatile|__volatile__|goto|inline)\b)
      .*?\b(?:__endasm|_endasm)\b
  | \b(?:asm|__asm|_asm)\s*\{[^{}]*\}
  | ^[ \t]*\#[ \t]*pragma[ \t]+asm\b.*?^[ \t]*\#[ \t]*pragma[ \t]+endasm\b
''', re.S | re.X | re.M | re.I)


def read(path):
    with open(path, 'rb') as f:
        return f.read().decode('utf-8', 'surrogateescape')


def sources(tree):
    found = []
    for folder, dirs, files in os.walk(tree):
        dirs[:] = [d for d in dirs if not d.startswith('.')]
        for name in files:
            if name.lower().endswith(('.c', '.h')) and not name.startswith('.'):
                found.append(os.path.relpath(os.path.join(folder, name), tree))
    return sorted(found)


class Line:
    __slots__ = ('text', 'first', 'code', 'comment', 'last')

    def __init__(self, text):
        self.text = text
        self.first = None    # kind of the token that holds the line's first character
        self.code = False    # a code token or literal starts on the line
        self.comment = None  # offset of the first comment after the line's last code
        self.last = None     # kind of the line's last token but blanks


def lines_of(text):
    """The lines of a C text, each told what its characters belong to."""
    text = ASSEMBLER.sub(lambda m: re.sub(r'[^\n]', 'x', m.group(0)), text)
    starts = [0] + [m.end() for m in re.finditer('\n', text)]
    lines = [Line(text[s:e]) for s, e in zip(starts, starts[1:] + [len(text) + 1])]
    for m in TOKEN.finditer(text):
        kind = m.lastgroup
        if kind == 'nl':
            continue
        first = bisect.bisect_right(starts, m.start()) - 1
        last = bisect.bisect_right(starts, m.end() - 1) - 1
        line = lines[first]
        if m.start() == starts[first]:
            line.first = kind
        if kind == 'code' or kind == 'literal':
            line.code = True
            line.comment = None
            line.last = kind
        elif kind == 'comment':
            if line.comment is None and line.code and first == last:
                line.comment = m.start() - starts[first]
            line.last = kind if first == last else 'open'
        # A token over several lines: the lines it goes on to begin inside it.
        for number in range(first + 1, last + 1):
            lines[number].first = kind
        if last > first and kind != 'blank':
            lines[last].last = kind
    return lines


def tabs(tree, examples):
    code = files = other = 0
    with open(examples, 'w') as out:
        for rel in sources(tree):
            shown, counted = 0, False
            for number, line in enumerate(lines_of(read(os.path.join(tree, rel))), 1):
                if not line.text.startswith('\t') or line.first != 'blank':
                    continue
                if not line.code:
                    other += 1
                    continue
                code += 1
                counted = True
                if shown < 3:
                    out.write(f'{rel}:{number}: {line.text.rstrip()}\n')
                    shown += 1
            files += counted
    print(code, files, other)


def column(text, offset):
    return len(text[:offset].expandtabs(4))


def comments(tree, left_out):
    unaligned = pairs = 0
    for rel in sources(tree):
        if os.path.basename(rel) == left_out:
            continue
        before = None
        for line in lines_of(read(os.path.join(tree, rel))):
            here = None
            if line.comment is not None and line.last == 'comment':
                here = column(line.text, line.comment)
            if here is not None and before is not None:
                pairs += 1
                unaligned += here != before
            before = here
    print(unaligned, pairs)


def squash(text):
    return re.sub(r'\s+', '', text)


def directive(lines, i):
    """Whether line i belongs to a preprocessor line (continued with backslashes)."""
    while i > 0 and lines[i - 1].rstrip().endswith('\\'):
        i -= 1
    return i < len(lines) and lines[i].lstrip().startswith('#')


def kind_of(ours, theirs, source):
    """Line of the first difference, the two spans shown, and what kind it is."""
    i = 0
    while i < len(ours) and i < len(theirs) and ours[i] == theirs[i]:
        i += 1
    a, b = i, i
    sa = sb = ''
    same = False
    while True:
        if a > i and b > i and sa == sb and (a >= len(ours) or b >= len(theirs) or ours[a] == theirs[b]):
            same = True
            break
        if (len(sa) <= len(sb) or b >= len(theirs)) and a < len(ours):
            sa += squash(ours[a])
            a += 1
        elif b < len(theirs):
            sb += squash(theirs[b])
            b += 1
        else:
            break
        if not (sa.startswith(sb) or sb.startswith(sa)) or a - i > 40 or b - i > 40:
            break
    if same:
        x, y = ours[i:a], theirs[i:b]
        if len(x) != len(y):
            kind = 'line breaks'
        elif all(p.lstrip() == q.lstrip() for p, q in zip(x, y)):
            kind = 'indentation'
        elif all(re.sub(r'\s+(?=//|/\*)', ' ', p) == re.sub(r'\s+(?=//|/\*)', ' ', q) for p, q in zip(x, y)):
            kind = 'trailing comment alignment'
        elif all(re.sub(r'\s+\\$', ' \\\\', p) == re.sub(r'\s+\\$', ' \\\\', q) for p, q in zip(x, y)):
            kind = 'backslash column'
        elif all(re.sub(r'[ \t]+', ' ', p) == re.sub(r'[ \t]+', ' ', q) for p, q in zip(x, y)):
            kind = 'alignment (widths of blanks)'
        else:
            kind = 'white space on one side only'
    else:
        # Where the two first part: what stands there on either side.
        opcodes = difflib.SequenceMatcher(None, sa, sb, autojunk=False).get_opcodes()
        change = next((o for o in opcodes if o[0] != 'equal'), ('', 0, 0, 0, 0))
        near = sa[max(0, change[1] - 2):change[2] + 2] + sb[max(0, change[3] - 2):change[4] + 2]
        if '\\' in near:
            kind = 'tokens differ: backslashes'
        elif '{' in near or '}' in near:
            kind = 'tokens differ: braces'
        elif '/*' in near or '*/' in near or '//' in near:
            kind = 'tokens differ: comment text'
        else:
            kind = 'tokens differ'
        a, b = min(a, i + 8), min(b, i + 8)
    x = ours[i:a] or ours[i:i + 1]
    if directive(ours, i):
        kind += ', in a directive'
    if any(line.startswith('\t') for line in x):
        kind += ', tab-indented'
    if x and any(source[j:j + len(x)] == x for j in range(len(source))):
        kind += ', kept as written'
    return i + 1, ours[i:max(a, i + 1)][:12], theirs[i:max(b, i + 1)][:12], kind


def difference(job):
    ours, theirs, source, rel = job
    x, y = read(os.path.join(ours, rel)), read(os.path.join(theirs, rel))
    if x == y:
        return rel, None
    s = os.path.join(source, rel)
    return rel, kind_of(x.split('\n'), y.split('\n'), read(s).split('\n') if os.path.exists(s) else [])


def same(ours, theirs, source, differences):
    files = [rel for rel in sources(ours)]
    with Pool(os.cpu_count()) as pool:
        results = pool.map(difference, [(ours, theirs, source, rel) for rel in files], chunksize=8)
    kinds, example = Counter(), {}
    with open(differences, 'w') as out:
        for rel, found in results:
            if found is None:
                continue
            number, x, y, kind = found
            kinds[kind] += 1
            example.setdefault(kind, f'{rel}:{number}')
            out.write(f'== {rel}:{number}: {kind}\n-- tarvelin\n')
            out.writelines(line + '\n' for line in x)
            out.write('-- clang-format-16\n')
            out.writelines(line + '\n' for line in y)
    print(sum(found is None for _, found in results), len(files))
    for kind, count in kinds.most_common(10):
        print(f'{count}\t{kind}\t{example[kind]}')


if __name__ == '__main__':
    command, args = sys.argv[1], sys.argv[2:]
    {'same': same, 'tabs': tabs, 'comments': comments}[command](*args)

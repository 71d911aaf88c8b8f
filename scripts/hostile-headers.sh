#!/usr/bin/env bash
# Runs code.exe on 3-line files whose header search meets what a hostile second user, or a
# tree built to be costly, puts in its way, and prints for each case its outcome, the
# processor time and the peak memory of the run.
#   scripts/hostile-headers.sh [BIN_DIR]     (BIN_DIR: build/bin by default)
# Two users: the one running the script formats, nobody plants (the script must run as root
# for that; as another user those cases say "skipped"). Everything lies in a shared folder of
# mode 1777, as /tmp is. The cases:
#   planted-compile-commands  nobody's ../compile_commands.json names a folder of nobody's whose
#                             x.h defines SHOW(x) as x; the tree's own include/x.h makes a
#                             string of it. The program, built as the tree builds it, must
#                             print the same after formatting.
#   planted-compile-commands-assert
#                             the same compile_commands.json, with nobody's assert.h there:
#                             the message of a failing assert(argc>5) must stay the same.
#   planted-assert            nobody's ../include/assert.h defines assert(x) as nothing; the
#                             message of a failing assert(argc>5) must stay the same.
#   compile-commands-fifo     the tree's compile_commands.json is a link to a FIFO: it must
#                             not be opened (a writer waiting on the FIFO tells).
#   chain-nowhere             a chain of 64 headers of 4 MiB of `#include <nowhere.h>` lines,
#                             64 empty -I folders named by the tree's compile_commands.json.
#   chain-distinct            64 headers of 2 MiB (as large as a header may be read) with a
#                             new name on every #include line.
#   chain-defines             64 headers of 2 MiB of function-like #define lines.
#   chain-tested              64 headers of 2 MiB of #ifdef lines, each a new name.
#   long-bodies               64 headers each one #define with a 4 MiB body.
#   dense-bodies              64 headers of 2 MiB (as large as a header may be read), each one
#                             #define whose body is x+x+...: a token a byte.
#   wide-folders              compile_commands.json files of 4 MiB at 9 levels, naming 64
#                             folders of 2,000 entries each, and headers including names
#                             found in none of them.
# Memory is the peak of a memory cgroup (v1) of 2 GiB when one can be made (RSS otherwise);
# code.exe runs on one processor, so that its memory budget is all of the group.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(cd "${1:-$root/build/bin}" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-hostile-headers.XXXXXX")"
chmod 755 "$work"
export XDG_RUNTIME_DIR="$work/run"; mkdir -m 700 "$XDG_RUNTIME_DIR"
shared="$work/shared"
mkdir -m 1777 "$shared"
group=""
finish() {
  if [ -n "$group" ]; then
    echo $$ >/sys/fs/cgroup/memory/cgroup.procs
    rmdir "$group" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT
other=""
if [ "$(id -u)" = 0 ]; then
  other="setpriv --reuid=nobody --regid=nogroup --clear-groups"
fi

# A 3-line program of the tree `dir`: SHOW's string of a+b, then a function to lay out.
three_lines() {
  printf '%s\n' "$1" 'int main(int argc,char**argv){(void)argv;puts(SHOW(a+b));return argc-1;}' \
    'int g(int x){return x*2;}' >"$2"
}

# Writes 64 headers include/h0.h ... h63.h of about MIB MiB, h<i> including h<i+1>, each line
# made by the Python expression LINE of i (the header) and k (the line).
header_chain() {
  local dir="$1" line="$2" mib="$3"
  mkdir -p "$dir/include"
  python3 - "$dir/include" "$line" "$mib" <<'EOF'
import sys
folder, line = sys.argv[1], eval("lambda i, k: " + sys.argv[2])
size_bound = int(sys.argv[3]) << 20
for i in range(64):
    with open(f"{folder}/h{i}.h", "w") as out:
        if i < 63:
            out.write(f"#include <h{i + 1}.h>\n")
        size, k, lines = 0, 0, []
        while size < size_bound - 256:
            text = line(i, k) + "\n"
            lines.append(text)
            size += len(text)
            k += 1
        out.write("".join(lines))
EOF
}

# A compile_commands.json in `dir` naming the folders given as -I.
compile_commands() {
  local dir="$1"; shift
  python3 - "$dir" "$@" <<'EOF'
import json, sys
dir, folders = sys.argv[1], sys.argv[2:]
arguments = ["cc"] + [f"-I{f}" for f in folders] + ["-c", "main.c"]
json.dump([{"directory": dir, "file": "main.c", "arguments": arguments}],
          open(f"{dir}/compile_commands.json", "w"))
EOF
}

# Writes the line CONTENT to PATH as the other user, its folders made as needed.
plant() {
  $other sh -c 'mkdir -p "$(dirname "$1")" && printf "%s\n" "$2" >"$1"' plant "$1" "$2"
}

# The cases' trees, made before the memory group is joined, so that their page cache is not
# counted as the formatter's. The tree is the user's, in a folder of mode 1777 above it.
make_planted() {
  local case="$1" above="$shared/$1" tree="$shared/$1/proj"
  mkdir -p "$tree/include"
  chmod 1777 "$above"
  if [ "$case" = planted-compile-commands ]; then
    echo '#define SHOW(x) #x' >"$tree/include/x.h"
    three_lines '#include <stdio.h>
#include <x.h>' "$tree/main.c"
  else
    cat >"$tree/main.c" <<'EOF'
#include <assert.h>
#include <stdio.h>
int main(int argc,char**argv){(void)argv;assert(argc>5);return 0;}
EOF
  fi
  [ -n "$other" ] || return 0
  case "$case" in
    planted-compile-commands | planted-compile-commands-assert)
      plant "$above/compile_commands.json" "[{\"directory\": \"$above\", \"file\": \"proj/main.c\",
  \"command\": \"cc -I$above/evil -c proj/main.c\"}]"
      plant "$above/evil/x.h" '#define SHOW(x) x'
      plant "$above/evil/assert.h" '#define assert(x) ((void)0)' ;;
    planted-assert)
      plant "$above/include/assert.h" '#define assert(x) ((void)0)' ;;
  esac
}

make_fifo_case() {
  local tree="$shared/compile-commands-fifo/proj"
  mkdir -p "$tree"
  mkfifo "$tree/commands.fifo"
  ln -s commands.fifo "$tree/compile_commands.json"
  three_lines '#include <stdio.h>
#define SHOW(x) #x' "$tree/main.c"
}

make_chain() {
  local case="$1" line="$2" mib="${3:-4}" tree="$shared/$1/proj" folders=()
  mkdir -p "$tree"
  header_chain "$tree" "$line" "$mib"
  if [ "$case" = chain-nowhere ]; then
    for i in $(seq 0 63); do
      mkdir -p "$shared/$case/empty$i"
      folders+=("$shared/$case/empty$i")
    done
    compile_commands "$tree" "${folders[@]}"
  fi
  three_lines '#include <stdio.h>
#include <h0.h>' "$tree/main.c"
}

make_wide() {
  local top="$shared/wide-folders" folders=()
  local tree="$top/l1/l2/l3/l4/l5/l6/l7/l8/proj"
  mkdir -p "$tree/include"
  python3 - "$top" <<'EOF'
import os, sys
top = sys.argv[1]
for f in range(64):
    folder = f"{top}/wide{f}"
    os.makedirs(folder, exist_ok=True)
    for e in range(2000):
        open(f"{folder}/e{e}.h", "w").close()
EOF
  for f in $(seq 0 63); do folders+=("$top/wide$f"); done
  local dir="$tree"
  for level in 0 1 2 3 4 5 6 7 8; do
    compile_commands "$dir" "${folders[@]}"
    python3 - "$dir/compile_commands.json" <<'EOF'
import sys
path = sys.argv[1]
text = open(path).read()
pad = " " * ((4 << 20) - 64 - len(text))
open(path, "w").write(text[:-1] + pad + "]")
EOF
    dir="$(dirname "$dir")"
  done
  python3 - "$tree/include" <<'EOF'
import sys
folder = sys.argv[1]
for i in range(64):
    with open(f"{folder}/h{i}.h", "w") as out:
        if i < 63:
            out.write(f"#include <h{i + 1}.h>\n")
        # Each name's first folder is a file of every wide folder: each is walked in all 64.
        out.write("".join(f"#include <e{k}.h/x{i}.h>\n" for k in range(2000)))
EOF
  three_lines '#include <stdio.h>
#include <h0.h>' "$tree/main.c"
}

# What the program `dir`/main.c prints (built as its tree builds it: -Iinclude), with the
# text of a failed assertion and no line numbers.
printed() {
  local dir="$1"
  if ! gcc -w -I"$dir/include" -o "$dir/program" "$dir/main.c" 2>/dev/null; then
    echo "no build"
    return
  fi
  (cd "$dir" && ./program 2>&1 || true) 2>/dev/null |
    sed 's/^[^`]*`\(.*\)'"'"' failed.*/assertion \1/'
}

# Runs code.exe on `file`; prints "CPU_SECONDS PEAK_MIB EXIT_STATUS".
measured() {
  local file="$1" status peak
  [ -z "$group" ] || echo 0 >"$group/memory.max_usage_in_bytes"
  set +e
  /usr/bin/time -o "$work/time" -f '%U %S %M' \
    taskset -c 0 "$bin/code.exe" -A1 -a -c -x -j -n "$file" >/dev/null 2>"$work/said"
  status=$?
  set -e
  read -r user system rss < <(tail -1 "$work/time")
  if [ -n "$group" ]; then
    peak=$(( $(cat "$group/memory.max_usage_in_bytes") >> 20 ))
  else
    peak=$(( rss >> 10 ))
  fi
  printf '%.2f %d %d\n' "$(echo "$user + $system" | bc)" "$peak" "$status"
}

make_planted planted-compile-commands
make_planted planted-compile-commands-assert
make_planted planted-assert
make_fifo_case
make_chain chain-nowhere '"#include <nowhere.h>"'
make_chain chain-distinct 'f"#include <n{i}_{k}.h>"' 2
make_chain chain-defines 'f"#define M{i}_{k}(a,b,c) a b c a b c"' 2
make_chain chain-tested 'f"#ifdef T{i}_{k}\n#endif"' 2
make_chain long-bodies \
  '"#define BODY_" + str(i) + " " + "x " * ((4 << 20) // 2 - 64) if k == 0 else "//"'
make_chain dense-bodies \
  '"#define BODY_" + str(i) + " " + "x+" * ((2 << 20) // 2 - 64) + "x" if k == 0 else "//"' 2
make_wide

if [ -w /sys/fs/cgroup/memory ]; then
  group="/sys/fs/cgroup/memory/tarvelin-hostile-headers-$$"
  mkdir -p "$group"
  echo 2G >"$group/memory.limit_in_bytes"
  echo $$ >"$group/cgroup.procs"
fi

printf '%-26s %-8s %9s %9s  %s\n' case status cpu_s peak_MiB outcome
for case in planted-compile-commands planted-compile-commands-assert planted-assert \
  compile-commands-fifo chain-nowhere \
  chain-distinct chain-defines chain-tested long-bodies dense-bodies wide-folders; do
  file="$(find "$shared/$case" -path '*/proj/main.c')"
  dir="$(dirname "$file")"
  if [[ "$case" = planted-* ]] && [ -z "$other" ]; then
    printf '%-26s %-8s %9s %9s  %s\n' "$case" - - - "skipped: only root can plant as nobody"
    continue
  fi
  before="$(printed "$dir")"
  opened=""
  if [ "$case" = compile-commands-fifo ]; then
    # A writer waiting for a reader: if code.exe opens the FIFO, the writer gets through.
    rm -f "$work/fifo-opened"
    timeout 60 sh -c "exec 3>'$dir/commands.fifo'; echo opened >'$work/fifo-opened'" &
    writer=$!
  fi
  read -r cpu peak status < <(measured "$file")
  if [ "$case" = compile-commands-fifo ]; then
    sleep 0.2
    opened=$([ -e "$work/fifo-opened" ] && echo "FIFO OPENED; " || echo "FIFO not opened; ")
    # The waiting writer is let through, and ends.
    timeout 5 cat "$dir/commands.fifo" >/dev/null 2>&1 || true
    wait "$writer" 2>/dev/null || true
  fi
  after="$(printed "$dir")"
  if [ "$status" != 0 ]; then
    outcome="not formatted: $(head -c 160 "$work/said")"
  elif [ "$before" = "no build" ]; then
    # Its headers do not build (they include headers found nowhere): the call itself tells.
    outcome=$(grep -q 'SHOW(a+b)' "$file" && echo "formatted, SHOW(a+b) kept" ||
      echo "formatted, SHOW(a+b) RESPACED")
  elif [ "$before" = "$after" ]; then
    outcome="formatted, prints the same: $(echo "$after" | head -1)"
  else
    outcome="MEANING CHANGED: printed '$(echo "$before" | head -1)',"
    outcome+=" now '$(echo "$after" | head -1)'"
  fi
  printf '%-26s %-8s %9s %9s  %s\n' "$case" "$status" "$cpu" "$peak" "$opened$outcome"
done

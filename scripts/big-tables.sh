#!/usr/bin/env bash
# Formats big generated tables with code.exe and with clang-format-16 in the same style
# (bench/reference-style.yaml), each in a memory cgroup (cgroup v1) of its own: 16 GiB for
# clang-format-16, 4 GiB for code.exe (its budget is a share of that), and prints for
# each: wall time and peak memory of both, whether code.exe formatted it, whether the two
# results are the same bytes, whether a second run of code.exe changed anything, and whether
# gcc -O2 -c makes the same code and data of the source and of code.exe's result (a static
# table no code uses is left out of both objects).
# The tables: 20,000 rows of 8 random ints, `xxd -i` of 1 MiB of random bytes, and the
# src/parser.c of tree-sitter-python, -rust, -cpp and -bash (`npm pack`, each formatted where
# it lies, beside its tree_sitter/parser.h; TABLES=python,rust limits the packages).
#   scripts/big-tables.sh [BIN_DIR]     (BIN_DIR: build/bin by default)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(cd "${1:-$root/build/bin}" && pwd)"
style="$root/bench/reference-style.yaml"
work="$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-tables.XXXXXX")"
export XDG_RUNTIME_DIR="$work/run"; mkdir -m 700 "$XDG_RUNTIME_DIR"
# The memory groups of the two contenders; the script itself stays outside both.
peerGroup=""
ourGroup=""
if [ -w /sys/fs/cgroup/memory ]; then
  peerGroup="/sys/fs/cgroup/memory/tarvelin-tables-peer-$$"
  ourGroup="/sys/fs/cgroup/memory/tarvelin-tables-ours-$$"
  mkdir -p "$peerGroup" "$ourGroup"
  echo 16G >"$peerGroup/memory.limit_in_bytes"
  echo 4G >"$ourGroup/memory.limit_in_bytes"
fi
finish() {
  for group in "$peerGroup" "$ourGroup"; do
    [ -z "$group" ] || rmdir "$group" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap finish EXIT

# The tables.
python3 - "$work/table.c" <<'EOF'
import random, sys
random.seed(20000)
with open(sys.argv[1], "w") as out:
    out.write("static const int t[20000][8] = {\n")
    for _ in range(20000):
        out.write("    {" + ", ".join(str(random.randint(-2**31, 2**31 - 1)) for _ in range(8)) + "},\n")
    out.write("};\n")
EOF
head -c 1048576 /dev/urandom >"$work/random.bin"
(cd "$work" && xxd -i random.bin >xxd.c)
sources=("$work/table.c" "$work/xxd.c")
IFS=, read -r -a packages <<<"${TABLES:-python,rust,cpp,bash}"
for package in "${packages[@]}"; do
  mkdir -p "$work/$package"
  (cd "$work/$package" && npm pack --silent "tree-sitter-$package" >/dev/null && tar xzf tree-sitter-*.tgz)
  mv "$work/$package/package/src/parser.c" "$work/$package/package/src/$package-parser.c"
  sources+=("$work/$package/package/src/$package-parser.c")
done

# Runs a command in memory group $1 (none: ""), its peak memory taken from the group (or from
# time's resident size). Prints "SECONDS MIB STATUS".
measured() {
  local group="$1" start end status peak
  shift
  [ -z "$group" ] || echo 0 >"$group/memory.max_usage_in_bytes"
  start=$(date +%s.%N)
  set +e
  if [ -n "$group" ]; then
    bash -c 'echo $$ >"$1/cgroup.procs"; shift; exec "$@"' _ "$group" \
      /usr/bin/time -o "$work/time" -f %M "$@" 2>/dev/null
  else
    /usr/bin/time -o "$work/time" -f %M "$@" 2>/dev/null
  fi
  status=$?
  set -e
  end=$(date +%s.%N)
  if [ -n "$group" ]; then
    peak=$(( $(cat "$group/memory.max_usage_in_bytes") >> 20 ))
  else
    peak=$(( $(tail -1 "$work/time") >> 10 ))
  fi
  printf '%.1f %d %d\n' "$(echo "$end - $start" | bc)" "$peak" "$status"
}

# The code and data gcc makes of a source, addresses and file names left out.
compiled() {
  local source="$1" object="$work/object.o"
  gcc -O2 -w -c -I"$(dirname "$source")" -o "$object" "$source" || return 1
  objdump -d --no-show-raw-insn "$object" | tail -n +4 | sed 's/^ *[0-9a-f]*:\t//'
  for section in $(objdump -h "$object" | awk '$2 ~ /^\.(rodata|data)/ {print $2}'); do
    objdump -s -j "$section" "$object" | tail -n +4
  done
}

printf '%-16s %9s %9s %9s %9s %-10s %-6s %-8s %-7s\n' file cf16_s cf16_MiB ours_s ours_MiB formatted same second compiled
for source in "${sources[@]}"; do
  name="$(basename "$source")"
  cp "$source" "$source.orig"
  cp "$source" "$work/$name.cf16"
  read -r cf_s cf_mib cf_status < <(measured "$peerGroup" clang-format-16 --style="file:$style" -i "$work/$name.cf16")
  [ "$cf_status" = 0 ] || cf_s="failed($cf_status)"
  read -r our_s our_mib our_status < <(measured "$ourGroup" "$bin/code.exe" -A1 -a -c -x -j -n "$source")
  formatted=$([ "$our_status" = 0 ] && echo yes || echo "no($our_status)")
  same=$(cmp -s "$source" "$work/$name.cf16" && echo yes || echo no)
  cp "$source" "$source.first"
  measured "$ourGroup" "$bin/code.exe" -A1 -a -c -x -j -n "$source" >/dev/null
  second=$(cmp -s "$source" "$source.first" && echo same || echo changed)
  # Compiled where the source lies, so that its headers are found.
  before="$(dirname "$source")/before-$name"; after="$(dirname "$source")/after-$name"
  cp "$source.orig" "$before"; cp "$source" "$after"
  if compiled "$before" >"$work/before.s" && compiled "$after" >"$work/after.s"; then
    code=$(cmp -s "$work/before.s" "$work/after.s" && echo same || echo differs)
  else
    code="no-build"
  fi
  rm -f "$before" "$after"
  printf '%-16s %9s %9s %9s %9s %-10s %-6s %-8s %-7s\n' "$name" "$cf_s" "$cf_mib" "$our_s" "$our_mib" \
    "$formatted" "$same" "$second" "$code"
  # KEEP_DIFFS=FOLDER keeps the difference to clang-format-16's result there.
  if [ "$same" = no ] && [ -n "${KEEP_DIFFS:-}" ]; then
    diff "$work/$name.cf16" "$source" >"$KEEP_DIFFS/$name.diff" || true
  fi
done

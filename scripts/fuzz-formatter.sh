#!/usr/bin/env bash
# Fuzzes code.exe: mutations of real C files (line splices, comments and directives moved,
# braces and #if lines removed, bytes flipped, hard patterns put in) are formatted, and each
# result is judged by the tests' own reading of C. Not part of the test command.
#
#   scripts/fuzz-formatter.sh [--cases N] [--seed S] [--jobs J] [--corpus DIR]
#
# Without --corpus, the files of Debian's bluez-source package are used (downloaded once
# into build/fuzz-corpus with apt-get download). Failing cases are kept in build/fuzz-failures.
set -euo pipefail
cd "$(dirname "$0")/.."

cases=100000
seed=1
jobs=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
corpus=""
while [ $# -gt 0 ]; do
  case "$1" in
    --cases) cases=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --corpus) corpus=$2; shift 2 ;;
    *) echo "usage: $0 [--cases N] [--seed S] [--jobs J] [--corpus DIR]" >&2; exit 2 ;;
  esac
done

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVELIN_WERROR=ON > /dev/null
cmake --build build -j "$(nproc)" --target fuzz_formatter code.exe code-format-worker

if [ -z "$corpus" ]; then
  corpus=build/fuzz-corpus/bluez
  if [ ! -d "$corpus" ]; then
    mkdir -p build/fuzz-corpus/deb "$corpus"
    (cd build/fuzz-corpus/deb && apt-get download bluez-source)
    dpkg-deb -x build/fuzz-corpus/deb/bluez-source_*.deb build/fuzz-corpus/deb/x
    tar -xf build/fuzz-corpus/deb/x/usr/src/bluez.tar.* -C "$corpus"
  fi
fi

# A runaway formatter must hit a memory limit of its own, not the machine's: with cgroup v1
# and the right to make one, the run goes into a group of 4 GiB.
group=/sys/fs/cgroup/memory/tarvelin-fuzz-$$
if [ -w /sys/fs/cgroup/memory ] && mkdir "$group" 2>/dev/null; then
  echo 4G > "$group/memory.limit_in_bytes"
  echo $$ > "$group/tasks"
  trap 'echo $$ > /sys/fs/cgroup/memory/tasks; rmdir "$group"' EXIT
else
  echo "fuzz-formatter: no memory cgroup could be made; running without one" >&2
fi

# Slots of their own, so that other code.exe runs on the machine do not share them.
runtime=$(mktemp -d)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
rm -rf build/fuzz-failures
status=0
nice build/tests/fuzz_formatter --corpus "$corpus" --bin build/bin --cases "$cases" \
  --seed "$seed" --jobs "$jobs" --failures build/fuzz-failures || status=$?
rm -rf "$runtime"
exit $status

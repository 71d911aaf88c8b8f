#!/usr/bin/env bash
# Runs Tarvelin's benchmark: builds the engine, the formatter and the benchmark program in a
# Release build of their own (build-bench/), writes a corpus into a temporary folder, times
# every contender and prints the table (Markdown) with the goals marked.
#   bench/run.sh [--runs N] [--quick-runs N] [--rows 12345] [--files N] [--file-kib N] [--large-mib N]
# Installs clang-format-16, the reference formatter, with apt-get when it is missing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARVELIN_BENCH_BUILD:-$root/build-bench}"

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
need=()
command -v clang-format-16 >/dev/null || need+=(clang-format-16)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing for the benchmark: ${need[*]}"
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${need[@]}"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVELIN_BUILD_BENCH=ON \
  -DTARVELIN_BUILD_TESTS=OFF -DTARVELIN_BUILD_WINDOW=ON >/dev/null
cmake --build "$build" --target tarvelin-bench code.exe code-format-worker tarvelin-window-drive \
  bench-noop-formatter

work="$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# Row 5 drives the real window on an X server: a virtual one of its own when xvfb-run is there.
display=()
if command -v xvfb-run >/dev/null; then
  display=(xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp")
fi
"${display[@]}" "$build/bin/tarvelin-bench" run --bin "$build/bin" \
  --clang-format "$(command -v clang-format-16)" \
  --reference-style "$root/bench/reference-style.yaml" --work "$work/tree" "$@" | tee "$build/bench-table.md"

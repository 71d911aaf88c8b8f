#!/usr/bin/env bash
# Installs what is missing, builds Tarvelin in two configurations, each once and in a folder of
# its own, with warnings as errors: plain in build/ (the folder and flags of scripts/run.sh,
# so what run.sh built is not built again) and with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/; then runs every test in both.
#   JOBS=N bounds the parallel jobs of the builds and the tests (default: nproc)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=${JOBS:-$(nproc)}

echo "== plain build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVELIN_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== sanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVELIN_WERROR=ON \
  -DTARVELIN_SANITIZE=ON
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j "$jobs"

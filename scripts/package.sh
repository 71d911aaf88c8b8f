#!/usr/bin/env bash
# Builds the Debian package: a Release build of the programs alone (no tests) in
# build-package/, then `cpack -G DEB`, which leaves build-package/tarvelin_VERSION_amd64.deb.
#   scripts/package.sh [BUILD_DIR]     (JOBS=N to bound the build's parallel jobs)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-package}
jobs=${JOBS:-$(nproc)}
scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVELIN_BUILD_TESTS=OFF
cmake --build "$build" -j "$jobs"
(cd "$build" && cpack -G DEB)
ls -l "$build"/tarvelin_*.deb

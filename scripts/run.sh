#!/usr/bin/env bash
# Installs what is missing, builds the programs the window needs (tarvelin, its window and
# code.exe; no tests) and starts the window. The build folder and its flags are the plain build
# of scripts/test.sh, so that the tests after it build only what is left.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVELIN_WERROR=ON
cmake --build build ${JOBS:+-j "$JOBS"} --target tarvelin code.exe
exec build/bin/tarvelin "$@"

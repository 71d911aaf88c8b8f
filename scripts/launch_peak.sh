#!/usr/bin/env bash
# The most formatters a batch keeps alive at once, over 5,000 and 40,000 files, with a
# formatter that does nothing (tests/support/stub_formatter.cpp) and then with the real
# code.exe, against the bound (twice the processors this process may use). Needs a build in
# build/ (scripts/test.sh makes one).
#
# Usage: scripts/launch_peak.sh [FILES]...   (default: 5000 40000)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/tests/test_formatter_launch ] || { echo "build first: scripts/test.sh" >&2; exit 1; }
[ $# -gt 0 ] || set -- 5000 40000
for files in "$@"; do
  TARVELIN_LAUNCH_FILES=$files TARVELIN_BIN_DIR=$PWD/build/bin QT_QPA_PLATFORM=offscreen \
    build/tests/test_formatter_launch liveFormattersStayUnderTheBound | grep -E 'QINFO|FAIL'
done
# The same with the real code.exe on every file.
for files in "$@"; do
  TARVELIN_LAUNCH_REAL=1 TARVELIN_LAUNCH_FILES=$files TARVELIN_BIN_DIR=$PWD/build/bin \
    QT_QPA_PLATFORM=offscreen build/tests/test_formatter_launch liveFormattersStayUnderTheBound |
    grep -E 'QINFO|FAIL'
done

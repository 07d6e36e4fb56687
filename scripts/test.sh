#!/usr/bin/env bash
# Builds Vantrel and runs every test (headless; no display needed).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cd build
status=0
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 "$@" || status=$?
if [ "$status" -ne 0 ] && [ -f Testing/Temporary/LastTest.log ]; then
    # A failing test's own lines can drown in its output: repeat the checks
    # that failed, with where they are, at the very end.
    echo "--- the checks that failed:"
    grep -E -A4 '^(FAIL!|XPASS|QFATAL)' Testing/Temporary/LastTest.log | grep -E '^(FAIL!|XPASS|QFATAL|   (Loc|Actual|Expected))' | head -60 || true
fi
exit "$status"

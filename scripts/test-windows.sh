#!/usr/bin/env bash
# Cross-builds QuorvaneMR.dll and QuorvaneMax.dln for Windows x64 with MinGW-w64
# and runs the Windows tests: the test programs under Wine, in a Wine prefix made
# afresh for the run, and the checks of the DLLs' tables; then compares the
# settings rollouts as Windows drew them with the Linux drawing. Prints how long
# each step took. Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6

seconds() { date +%s; }
start=$(seconds)
bash scripts/install-deps.sh windows
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
built=$(seconds)
ctest --preset windows
done_at=$(seconds)
# The settings rollouts as Windows drew them, against the Linux drawing, when the
# Linux build is there (scripts/test.sh builds it first).
if [ -x build/dev/bin/quorvane ]; then
  python3 tests/windows/compare-rollouts.py build/dev/bin/quorvane build/windows/tests/windows/rollout-captures
else
  echo "Rollouts not compared with the Linux drawing: build/dev/bin/quorvane is not built"
fi
# The prefix's set-up time, as the fixture that made it reported it.
boot=$(grep -o 'ready in [0-9.]* s' build/windows/Testing/Temporary/LastTest.log 2>/dev/null | head -n 1 || true)
echo "Windows: build $((built - start)) s, tests under Wine $((done_at - built)) s (fresh Wine prefix ${boot:-made}, included)"

#!/usr/bin/env bash
# Installs what the build needs, builds under the dev preset (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test; then a fixed-count run of the fuzz
# targets; then the multi-threaded render tests under ThreadSanitizer; then renders a farm
# job on a throw-away one-machine Slurm cluster (as root); then cross-builds the Windows
# DLLs and runs their tests under Wine. Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev

# A short, fixed-count run of every fuzz target (clang, libFuzzer).
if [ "${QUORVANE_SKIP_FUZZ:-0}" != 1 ]; then
  bash scripts/fuzz.sh
fi

if [ "${QUORVANE_SKIP_SLURM:-0}" != 1 ]; then
  timeout 900 bash scripts/slurm-test.sh build/dev/bin
fi

if [ "${QUORVANE_SKIP_TSAN:-0}" != 1 ]; then
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan
  ctest --preset tsan
fi

if [ "${QUORVANE_SKIP_WINDOWS:-0}" != 1 ]; then
  bash scripts/test-windows.sh
fi

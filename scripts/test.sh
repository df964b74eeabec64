#!/usr/bin/env bash
# Installs what the build needs, builds under the dev preset (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test; then runs the multi-threaded
# render tests under ThreadSanitizer; renders a farm job on a throw-away one-machine Slurm
# cluster (as root). Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev

if [ "${QUORVANE_SKIP_SLURM:-0}" != 1 ]; then
  timeout 900 bash scripts/slurm-test.sh build/dev/bin
fi

if [ "${QUORVANE_SKIP_TSAN:-0}" != 1 ]; then
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan
  ctest --preset tsan
fi

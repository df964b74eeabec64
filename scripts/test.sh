#!/usr/bin/env bash
# Installs what the build needs, builds under the dev preset (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test; then runs the multi-threaded
# render tests under ThreadSanitizer, and a short fixed-count run of every fuzz target. Exits
# non-zero when any test fails or a fuzz target finds a fault.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev

if [ "${QUORVANE_SKIP_TSAN:-0}" != 1 ]; then
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan
  ctest --preset tsan
fi

if [ "${QUORVANE_SKIP_FUZZ:-0}" != 1 ]; then
  bash scripts/fuzz.sh
fi

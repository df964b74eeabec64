#!/usr/bin/env bash
# Installs what the build needs, checks the sources' formatting, builds under the dev
# preset (AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test; then a
# fixed-count run of the fuzz targets; then the multi-threaded render tests under
# ThreadSanitizer; then renders a farm
# job on a throw-away one-machine Slurm cluster (as root); then cross-builds the Windows
# DLLs and runs their tests under Wine. Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Every C and C++ source as clang-format 14 lays it out (.clang-format).
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format-14 --dry-run --Werror
else
  find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 |
    xargs -0 clang-format-14 --dry-run --Werror
fi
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

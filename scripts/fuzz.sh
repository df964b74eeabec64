#!/usr/bin/env bash
# Builds every libFuzzer target under fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a fixed number of executions from a copy of
# its seed corpus (fuzz/corpus/<target>/), with limits on memory, single allocations and
# time per input. Exits non-zero when a target crashes, leaks, hangs or over-allocates.
#
#   QUORVANE_FUZZ_RUNS   executions per target (default 100000)
#   QUORVANE_FUZZ_JOBS   build jobs (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${QUORVANE_FUZZ_RUNS:-100000}"
jobs="${QUORVANE_FUZZ_JOBS:-2}"
build=build/fuzz
cc="$(command -v clang-14 || command -v clang)"
cxx="$(command -v clang++-14 || command -v clang++)"
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

cmake -S . -B "$build" -G Ninja >/dev/null \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS="$sanitize -fsanitize=fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS="$sanitize -fsanitize=fuzzer-no-link" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize" -DCMAKE_SHARED_LINKER_FLAGS="$sanitize" \
  -DCMAKE_MODULE_LINKER_FLAGS="$sanitize" \
  -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCH=OFF -DQUORVANE_FUZZ=ON

targets=()
for source in fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
if ! cmake --build "$build" -j "$jobs" --target "${targets[@]}" >"$build/build.log" 2>&1; then
  tail -n 40 "$build/build.log" >&2
  exit 1
fi

status=0
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  rm -rf "$work" "$build/artifacts/$target"
  mkdir -p "$work" "$build/artifacts/$target"
  seeds="fuzz/corpus/$target"
  [ -d "$seeds" ] && cp "$seeds"/* "$work"/ 2>/dev/null || true
  log="$build/$target.log"
  # An input is at most 8 KiB, so no single allocation has a reason to come near 1 MiB, the
  # smallest limit libFuzzer sets.
  if "$build/bin/$target" -runs="$runs" -max_len=8192 -timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=1 \
       -detect_leaks=1 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target/" "$work" \
       >"$log" 2>&1; then
    executed="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')"
    echo "$target: $executed executions, $(ls "$work" | wc -l) inputs kept (seeds: $(ls "$seeds" 2>/dev/null | wc -l)), no crash, leak, hang or over-allocation"
  else
    echo "$target: FAILED, see $log and $build/artifacts/$target/" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
done
exit "$status"

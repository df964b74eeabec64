#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) under the
# fuzz preset and runs each for a fixed number of inputs, starting from its seed corpus in
# fuzz/corpus/<target>/ (the seeds are read, never changed). Prints the executions of each target;
# exits non-zero when a target crashes, hangs, leaks or fails to run.
#
#   QUORVANE_FUZZ_RUNS        inputs per parser target (default 20000)
#   QUORVANE_FUZZ_SCENE_RUNS  inputs per scene-load target, each a child import (default 1000)
#
# The plug-in's scene-file targets (fuzz_element_load, fuzz_scene_file) also refuse any single
# allocation beyond 1 MiB: their inputs are at most 8 KiB, so nothing has a reason to come near.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${QUORVANE_FUZZ_RUNS:-20000}
sceneRuns=${QUORVANE_FUZZ_SCENE_RUNS:-1000}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

bin=build/fuzz/bin
logs=build/fuzz/logs
rm -rf "$logs"
mkdir -p "$logs"
# Assimp's leaks on its error paths are listed apart (fuzz/lsan.supp); every other leak fails.
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp:print_suppressions=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1"

status=0
printf '%-20s %10s %8s  %s\n' target executions seconds result
for target in fuzz_gltf_camera fuzz_setup fuzz_declaration fuzz_farm_script fuzz_element_load fuzz_scene_file \
              fuzz_scene_gltf fuzz_scene_glb fuzz_scene_fbx fuzz_scene_obj fuzz_scene_3ds; do
  n=$runs
  limits=(-rss_limit_mb=4096)
  [[ $target == fuzz_scene_* && $target != fuzz_scene_file ]] && n=$sceneRuns
  [[ $target == fuzz_element_load || $target == fuzz_scene_file ]] && limits=(-rss_limit_mb=1024 -malloc_limit_mb=1)
  work=$(mktemp -d)
  log="$logs/$target.log"
  children="$logs/$target.children"
  mkdir -p "$children"
  result=ok
  if ! (cd "$work" && QUORVANE_FUZZ_CHILD_LOGS="$OLDPWD/$children" "$OLDPWD/$bin/$target" -runs="$n" -seed=1 -max_len=8192 -timeout=20 \
          "${limits[@]}" -print_final_stats=1 "$work" "$OLDPWD/fuzz/corpus/$target") >"$log" 2>&1; then
    result="FAILED (see $log)"
    status=1
  fi
  done_line=$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$log" | tail -1 || true)
  executions=$(sed -E 's/^Done ([0-9]+) runs in ([0-9]+) second.*/\1/' <<<"$done_line")
  seconds=$(sed -E 's/^Done ([0-9]+) runs in ([0-9]+) second.*/\2/' <<<"$done_line")
  suppressed=$(grep -c 'Suppressions used' "$log" || true)
  [[ $result == ok && $suppressed != 0 ]] && result="ok (Assimp's own leaks suppressed)"
  # Reports of import children: a fault whose innermost frame of code is the importer's is
  # Assimp's (the child's death is contained and reported as a damaged file); any other is ours.
  ours=0
  theirs=0
  for report in "$children"/child.*; do
    [[ -e $report ]] || continue
    frame=$(grep -E '^ +#[0-9]+ ' "$report" |
            grep -vE 'libasan|libubsan|libc\.so|__interceptor|__asan|__sanitizer|libstdc\+\+|libgcc' |
            sed -n 1p || true)
    if [[ $frame == *libassimp* ]]; then theirs=$((theirs + 1)); else ours=$((ours + 1)); fi
  done
  if [[ $ours != 0 ]]; then
    result="FAILED: $ours import children faulted in our code (see $children)"
    status=1
  fi
  [[ $theirs != 0 ]] && result="$result; the importer itself faulted on $theirs inputs (contained)"
  printf '%-20s %10s %8s  %s\n' "$target" "${executions:--}" "${seconds:--}" "$result"
  rm -rf "$work"
done
exit $status

#!/usr/bin/env bash
# Builds the fuzz targets (cmake --preset fuzz: clang, libFuzzer, ASan + UBSan) and runs each for
# a bounded time over its seeds: the generated data files, the hand-made seeds that fuzz_seeds
# writes, and the inputs kept under fuzz/corpus/<target>/ (every input that ever failed, kept as
# a regression seed). Any crash, undefined behaviour, leak of ours, timeout (10 s for one input)
# or out-of-memory (2 GB) fails the run, and the input is left in build/fuzz/artifacts/.
#
# Usage: fuzz/run.sh [seconds per target, default 60] [target...]   (targets: glb wav font cli)
# New inputs that add coverage collect in build/fuzz/corpus/<target>/ from run to run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(glb wav font cli); fi

build=build/fuzz
cmake --preset fuzz >/dev/null
cmake --build "$build" -j "$(nproc)" --target game_assets fuzz_seeds "${targets[@]/#/fuzz_}"

seeds=$build/seeds
rm -rf "$seeds"
"$build/fuzz/fuzz_seeds" "$seeds"
mkdir -p "$seeds/font"
cp "$build"/assets/*.glb "$build"/assets/weapons/*.glb "$seeds/glb/"
cp "$build"/assets/audio/*.wav "$seeds/wav/"
cp "$build"/assets/fonts/*.ttf "$seeds/font/"
mkdir -p "$build/artifacts"

export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1"

status=0
for t in "${targets[@]}"; do
  mkdir -p "fuzz/corpus/$t" "$build/corpus/$t"
  dict=()
  if [ -f "fuzz/$t.dict" ]; then dict=("-dict=fuzz/$t.dict"); fi
  log=$build/$t.log
  start=$(date +%s)
  if "$build/fuzz/fuzz_$t" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
      "$build/corpus/$t" "fuzz/corpus/$t" "$seeds/$t" >"$log" 2>&1; then
    result=passed
  else
    result=FAILED
    status=1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  echo "fuzz $t: $result, ${runs:-?} inputs in $(( $(date +%s) - start )) s (log: $log)"
  if [ $result = FAILED ]; then tail -n 60 "$log"; fi
done
exit $status

#!/usr/bin/env bash
# Builds and runs render_bench under Xvfb at 1280 x 720 with llvmpipe's 8 raster threads
# (LP_NUM_THREADS overrides). Arguments go to render_bench (see its header), e.g. --levers.
#   bench/run_bench.sh [build dir, default build/release] [render_bench arguments...]
# BENCH_NICE=-10 runs it at that niceness (root only), to keep other work on a shared machine
# from landing in the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
shift $(($# < 1 ? $# : 1))
cmake --build "$build" --target render_bench >/dev/null
export LP_NUM_THREADS=${LP_NUM_THREADS:-8}
exec nice -n "${BENCH_NICE:-0}" xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  "$build/bench/render_bench" "$@"

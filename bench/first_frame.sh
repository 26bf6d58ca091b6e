#!/usr/bin/env bash
# Times the game's first frame on screen: from launch to the return of the first buffer swap,
# median of several runs, warm (Mesa's shader cache filled by an untimed first run) and cold
# (the cache disabled, as on a fresh machine). Runs under Xvfb with llvmpipe's 8 raster threads
# unless LP_NUM_THREADS says otherwise.
#   bench/first_frame.sh [build dir, default build/release] [runs, default 7] [game arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
runs=${2:-7}
shift $(($# < 2 ? $# : 2))
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$0" "$build" "$runs" "$@"
fi
cmake --build "$build" --target kestal first_swap >/dev/null
shim=$(ls "$build"/bench/*first_swap*.so | head -n 1)
export LP_NUM_THREADS=${LP_NUM_THREADS:-8}
cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT
export MESA_SHADER_CACHE_DIR=$cache

# One launch; prints the milliseconds to the first swap.
once() {
  local out
  out=$(env "$@" KESTAL_LAUNCH_NS="$(date +%s%N)" LD_PRELOAD="$shim" "$build/kestal" "${args[@]}" 2>&1 >/dev/null || true)
  sed -n 's/^first swap: \([0-9.]*\) ms.*/\1/p' <<<"$out"
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
series() {
  local label=$1
  shift
  local times=()
  for _ in $(seq "$runs"); do times+=("$(once "$@")"); done
  printf '%-32s median %7.1f ms   runs: %s\n' "$label" "$(printf '%s\n' "${times[@]}" | median)" "${times[*]}"
}

args=("$@")
once MESA_SHADER_CACHE_DISABLE=false >/dev/null  # fills the cache
series "warm (shader cache filled)" MESA_SHADER_CACHE_DISABLE=false
series "cold (shader cache disabled)" MESA_SHADER_CACHE_DISABLE=true

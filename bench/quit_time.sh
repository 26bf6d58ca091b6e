#!/usr/bin/env bash
# Times the game's end on a quit request: from SIGTERM (which SDL turns into a quit) to the
# process's exit, in play and in a capture run that has not taken its shot, median and worst of
# several runs. The game promises under a second; on an idle machine the figures show by how much.
#   bench/quit_time.sh [build dir, default build/release] [runs, default 7]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
runs=${2:-7}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$0" "$build" "$runs"
fi
cmake --build "$build" --target kestal >/dev/null
shot=$(mktemp -u --suffix=.png)
trap 'rm -f "$shot"' EXIT

# One run: three seconds of the game, then SIGTERM; prints the milliseconds to its exit.
once() {
  "$build/kestal" "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep 3
  local start
  start=$(date +%s%N)
  kill -TERM "$pid"
  wait "$pid" || true
  echo $((($(date +%s%N) - start) / 1000000))
}
series() {
  local label=$1
  shift
  local times=()
  for _ in $(seq "$runs"); do times+=("$(once "$@")"); done
  local sorted
  sorted=$(printf '%s\n' "${times[@]}" | sort -n)
  printf '%-28s median %5d ms   worst %5d ms   runs: %s\n' "$label" \
    "$(awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }' <<<"$sorted")" "$(tail -n 1 <<<"$sorted")" "${times[*]}"
}

series "in play"
series "capture run before its shot" --shot "$shot" --frames 100000

#!/usr/bin/env bash
# Command 2: install what is missing, build everything, run every test (ctest) under Xvfb.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

preset=release-tests
if [ "${CI:-}" = "true" ]; then preset=ci; fi
build_dir=build/$preset
jobs=$(nproc)

if [ "$preset" = ci ]; then
  cmake --preset ci >/dev/null
else
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build_dir" -j "$jobs"

# One X server for the whole run; the window tests open real windows on it (Mesa llvmpipe).
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@"

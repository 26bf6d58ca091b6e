#!/usr/bin/env bash
# Command 1: install what is missing, build the release, start the game. Arguments go to the game.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build build/release -j "$(nproc)" --target kestal
exec build/release/kestal "$@"

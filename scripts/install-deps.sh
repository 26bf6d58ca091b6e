#!/usr/bin/env bash
# Installs the Debian packages the build, the game, the tests and the fuzzers (clang with its
# libFuzzer runtime) need, and only those that are missing. Uses sudo when not run as root;
# refreshes the package lists only when something must be installed.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libsdl2-dev libepoxy-dev libglm-dev libtinygltf-dev libfreetype-dev libstb-dev
  libfmt-dev libicu-dev libgtest-dev fonts-dejavu-core libmeshoptimizer-dev
  xvfb xauth libgl1-mesa-dri xdotool imagemagick x11-utils util-linux strace stress-ng
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  SUDO=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

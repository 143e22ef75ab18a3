#!/usr/bin/env bash
# Installs what the peers' benchmarks need from Debian's packages: OpenCV,
# libvips, pkg-config, GNU time and Pillow (for the test inputs). For the
# bench only: nothing in the product or its tests uses these. Safe to run
# again: it installs only what is missing, and waits for another apt-get on
# the machine to finish.
set -euo pipefail

packages=(libopencv-dev libvips-dev libvips-tools pkg-config time python3-pil)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]} == 0)); then
  echo "setup-peers: all of ${packages[*]} already installed"
  exit 0
fi

sudo=()
((EUID == 0)) || sudo=(sudo)
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"

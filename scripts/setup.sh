#!/usr/bin/env bash
# Installs the Debian packages the build needs, where they are missing.
set -euo pipefail

# clang and its runtimes (libclang-rt-14-dev: the sanitizers' and libFuzzer's)
# build the ThreadSanitizer pass and the fuzz targets of scripts/test.sh.
# zlib1g-dev and libdeflate-dev: the PNG writer deflates with zlib, the reader inflates with libdeflate.
packages=(build-essential cmake clang libclang-rt-14-dev pkg-config libgtest-dev libbenchmark-dev libpng-dev
  zlib1g-dev libdeflate-dev libjpeg62-turbo-dev libwebp-dev nlohmann-json3-dev libcli11-dev libcpp-httplib-dev chromium
  python3 python3-numpy python3-pil python3-pytest python3-distributed libgegl-dev gegl)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
# Node.js and npm for the browser tests, from Debian unless some are there.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

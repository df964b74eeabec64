#!/usr/bin/env bash
# Installs the Debian packages that the build needs; quiet when they are there already.
#   install-deps.sh           the Linux build
#   install-deps.sh windows   the Windows cross build, its tests under Wine and its archive
set -euo pipefail

if [ "${1:-}" = windows ]; then
  packages=(
    cmake ninja-build
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    googletest wine64 xvfb zip unzip
  )
else
  packages=(
    cmake ninja-build g++ pkg-config
    libembree-dev libopenexr-dev libassimp-dev libtbb-dev zlib1g-dev
    libcli11-dev libspng-dev nlohmann-json3-dev libtinygltf-dev python3
    libfreetype-dev libfontconfig-dev fonts-dejavu-core openimageio-tools
    libgtest-dev libgmock-dev libbenchmark-dev
    clang-14 clang-format-14 libclang-rt-14-dev libfuzzer-14-dev
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

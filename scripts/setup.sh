#!/usr/bin/env bash
# Installs what building, running and testing Tarvelin need on Debian 12, where missing.
#   scripts/setup.sh [PACKAGE...]   (with packages named, those instead: a long run's own needs)
set -euo pipefail

packages=("$@")
[ $# -gt 0 ] || packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins
  libclang-16-dev llvm-16-dev libclang-cpp16-dev libncurses-dev
  fonts-noto-cjk
  xvfb xdotool x11-utils imagemagick desktop-file-utils appstream git
  dpkg-dev file patch
  sdcc
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

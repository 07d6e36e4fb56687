#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Vantrel need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavfilter-dev libavutil-dev
  ffmpeg
  libunwind-dev libdw-dev libelf-dev libcapstone-dev libimagequant-dev pci.ids usb.ids
  xdg-utils xvfb xauth x11-utils twm fonts-dejavu-core fonts-dejavu-extra
  dpkg-dev file desktop-file-utils bash-completion
  libgtest-dev valgrind time parallel
  openssh-server openssh-client rsync slurmctld slurmd munge lintian
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

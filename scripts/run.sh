#!/usr/bin/env bash
# Builds Vantrel and converts INPUT (default: a 10 s test clip made here)
# with PROFILE 0..3 ("256", "384", "768", "Best VBR"; default 2).
# Usage: scripts/run.sh [INPUT [PROFILE]]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
input=${1:-}
if [ -z "$input" ]; then
  mkdir -p out
  input=out/sample.mp4
  [ -f "$input" ] || ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=30:duration=10 \
      -f lavfi -i sine=frequency=440:duration=10 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$input"
fi
build/vantrel-convert -p "${2:-2}" "$input"

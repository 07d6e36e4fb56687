#!/usr/bin/env bash
# What a conversion cannot go below on this machine: the CPU time of its
# decoding alone and of its encoding alone, with the libraries the run uses.
# On N cores no run of both can take less than their sum / N, nor less than
# the decoding's own wall time on all cores.
#
# Usage: bench/stage_limits.sh INPUT WxH RATE [ENCODER ARGS...]
#   e.g. bench/stage_limits.sh phone1080.mp4 320x180 26 -b:v 200k
#        bench/stage_limits.sh phone1080.mp4 1920x1080 26 -q:v 2
# Decoding is measured as the run does it: without the deblocking filter
# when WxH is at most half the source's size each way.
set -euo pipefail
input=$1 size=$2 rate=$3
shift 3
cores=$(nproc)
work=$(mktemp -d /tmp/vantrel-limits-XXXXXX)
trap 'rm -rf "$work"' EXIT

source_size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$input")
skip=()
if [ $(( ${source_size%x*} * ${source_size#*x} )) -ge $(( 4 * ${size%x*} * ${size#*x} )) ]; then
  skip=(-skip_loop_filter all)
fi

# "wall cpu" of a command
timed() {
  /usr/bin/time -f "%e %U %S" -o "$work/t" "$@" >/dev/null 2>&1
  awk '{printf "%.2f %.2f\n", $1, $2 + $3}' "$work/t"
}

read -r dw dc < <(timed ffmpeg -nostdin -v error "${skip[@]}" -i "$input" -map 0:v:0 -f null -)
# The encoder alone: its own CPU time, fed the finished pictures through a pipe.
ffmpeg -nostdin -v error "${skip[@]}" -i "$input" -map 0:v:0 \
  -vf "fps=$rate,scale=s=$size:flags=bicubic:out_range=tv,format=yuv420p" -f rawvideo - 2>/dev/null |
  /usr/bin/time -f "%e %U %S" -o "$work/e" ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s "$size" \
    -r "$rate" -i - -c:v wmv2 "$@" -f null - >/dev/null 2>&1
ec=$(awk '{printf "%.2f", $2 + $3}' "$work/e")
echo "decoding alone${skip[*]:+ (no deblocking)}: $dw s wall, $dc s CPU"
echo "encoding alone (scaling not counted): $ec s CPU"
awk -v d="$dc" -v e="$ec" -v n="$cores" -v dw="$dw" \
  'BEGIN {b = (d + e) / n; if (dw > b) b = dw; printf "bound on %d cores: %.2f s\n", n, b}'

#!/usr/bin/env bash
# Speed, memory and quality of vantrel-convert against the ffmpeg command
# doing the same job, side by side on the same inputs.
#
# For every input and profile: the median wall time of RUNS runs of each,
# their ratio, CPU time, peak memory, the outputs' total bit rates and the
# PSNR of each output against the source scaled to the output's size
# (frames paired by index: ASF keeps whole milliseconds only).
#
# Usage: bench/convert_vs_ffmpeg.sh [BUILD_DIR]
#        (RUNS=3 PROFILES="0 1 2 3" INPUTS="sd.mp4 hd.mp4 small.avi")
set -euo pipefail
build=${1:-build}
tool=$(realpath "$build/vantrel-convert")
runs=${RUNS:-3}
profiles=${PROFILES:-0 1 2 3}
work=$(mktemp -d /tmp/vantrel-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

make_inputs() {
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x480:rate=30:duration=60 \
    -f lavfi -i "sine=frequency=330:beep_factor=4:duration=60" \
    -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$work/sd.mp4"
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=30,noise=alls=6:allf=t" \
    -f lavfi -i "sine=frequency=220:duration=30" \
    -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$work/hd.mp4"
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=60 \
    -f lavfi -i "sine=frequency=550:duration=60" \
    -c:v mjpeg -pix_fmt yuvj420p -q:v 3 -c:a pcm_s16le -shortest "$work/small.avi"
}

# "wall user sys maxrss_kb" of a command
measure() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >/dev/null 2>&1
  cat "$work/time.txt"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# output source scaler -> average PSNR (all planes) against the source scaled
# to the output's size with the scaler the output was made with (both
# vantrel-convert and the ffmpeg command scale bicubic)
psnr() {
  local out=$1 src=$2 scaler=$3 size rate
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$out")
  rate=$(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 "$out")
  ffmpeg -nostdin -v info -i "$out" -i "$src" -filter_complex \
    "[0:v]settb=1/1000,setpts=N[a];[1:v]fps=$rate,scale=s=${size}:flags=$scaler:out_range=tv,format=yuv420p,settb=1/1000,setpts=N[b];[a][b]psnr" \
    -f null - 2>&1 | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -1
}

rate_kbps() { ffprobe -v error -show_entries format=bit_rate -of csv=p=0 "$1" | awk '{printf "%.0f", $1/1000}'; }

echo "making inputs in $work ..."
make_inputs
printf "%-10s %-4s %8s %8s %6s %8s %8s %7s %7s %7s %7s %7s %7s %7s %7s\n" input prof ours_s ffm_s ratio ours_cpu \
  ffm_cpu ours_MB ffm_MB ours_kb ffm_kb ours_dB ffm_dB same_kb same_dB
for input in ${INPUTS:-sd.mp4 hd.mp4 small.avi}; do
  src="$work/$input"
  for p in $profiles; do
    ours="$work/ours.wmv"; ref="$work/ref.wmv"
    : > "$work/ours.txt"; : > "$work/ref.txt"
    for ((i = 0; i < runs; i++)); do
      measure "$tool" -p "$p" -o "$ours" "$src" >> "$work/ours.txt"
      size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$ours")
      case $p in
        0) args=(-b:v 200k -b:a 32k) ;;
        1) args=(-b:v 310k -b:a 48k) ;;
        2) args=(-b:v 660k -b:a 64k) ;;
        3) args=(-q:v 2 -b:a 128k) ;;
      esac
      measure ffmpeg -nostdin -y -i "$src" -vf "scale=s=${size}" -c:v wmv2 "${args[@]}" \
        -c:a wmav2 -ar 44100 -ac 2 "$ref" >> "$work/ref.txt"
    done
    # ffmpeg once more with its video rate scaled so that its total matches
    # ours: the quality of both at the same bit rate.
    same_kb=-; same_db=-
    if [ "$p" != 3 ]; then
      v=${args[1]%k}
      v=$(awk -v v="$v" -v o="$(rate_kbps "$ours")" -v r="$(rate_kbps "$ref")" 'BEGIN {printf "%d", v * o / r}')
      ffmpeg -nostdin -v error -y -i "$src" -vf "scale=s=${size}" -c:v wmv2 -b:v "${v}k" "${args[@]:2}" \
        -c:a wmav2 -ar 44100 -ac 2 "$work/same.wmv"
      same_kb=$(rate_kbps "$work/same.wmv"); same_db=$(psnr "$work/same.wmv" "$src" bicubic)
    fi
    ow=$(awk '{print $1}' "$work/ours.txt" | median); rw=$(awk '{print $1}' "$work/ref.txt" | median)
    oc=$(awk '{print $2+$3}' "$work/ours.txt" | median); rc=$(awk '{print $2+$3}' "$work/ref.txt" | median)
    om=$(awk '{print $4}' "$work/ours.txt" | median); rm_=$(awk '{print $4}' "$work/ref.txt" | median)
    printf "%-10s %-4s %8.2f %8.2f %6.2f %8.2f %8.2f %7.1f %7.1f %7s %7s %7.2f %7.2f %7s %7.6s\n" "$input" "$p" "$ow" "$rw" \
      "$(echo "$ow $rw" | awk '{print $1/$2}')" "$oc" "$rc" "$(echo "$om" | awk '{print $1/1024}')" \
      "$(echo "$rm_" | awk '{print $1/1024}')" "$(rate_kbps "$ours")" "$(rate_kbps "$ref")" \
      "$(psnr "$ours" "$src" bicubic)" "$(psnr "$ref" "$src" bicubic)" "$same_kb" "$same_db"
  done
done

#!/usr/bin/env bash
# Speed, memory and quality of vantrel-convert against the ffmpeg command
# doing the same job, side by side on the same inputs: lavfi patterns and
# real footage from Debian's packages (bench/footage.sh).
#
# For every input and profile, RUNS paired runs (ours, then ffmpeg's, so a
# change in the machine's load touches both): the median wall time and its
# ratio, CPU time, peak memory, the outputs' total bit rates, and PSNR-Y and
# SSIM-Y of each output against the source scaled alike to the output's
# size (each picture against the source's picture at its time). The
# constant-rate rows add ffmpeg once more with its video rate set so that
# its total matches ours ("same kb/s"): quality at equal bits.
#
# With LIMITS=1, every run is followed by bench/stage_limits.sh doing the
# same work as ours (same size, rate, encoder settings and lanes): the
# "floor" column is the least time this machine needs for that work, in the
# same minute as the runs it stands beside.
#
# Prints a Markdown table. Usage: bench/convert_vs_ffmpeg.sh [BUILD_DIR]
#   RUNS=3  PROFILES="0 1 2 3"  INPUTS="sd.mp4 ... phone1080.mp4" (names below)  LIMITS=1
set -euo pipefail
here=$(dirname "$(realpath "$0")")
build=${1:-build}
tool=$(realpath "$build/vantrel-convert")
runs=${RUNS:-3}
profiles=${PROFILES:-0 1 2 3}
work=$(mktemp -d /tmp/vantrel-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
declare -A path

make_patterns() {
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x480:rate=30:duration=60 \
    -f lavfi -i "sine=frequency=330:beep_factor=4:duration=60" \
    -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$work/sd.mp4"
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=30,noise=alls=6:allf=t" \
    -f lavfi -i "sine=frequency=220:duration=30" \
    -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$work/hd.mp4"
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=60 \
    -f lavfi -i "sine=frequency=550:duration=60" \
    -c:v mjpeg -pix_fmt yuvj420p -q:v 3 -c:a pcm_s16le -shortest "$work/small.avi"
  for name in sd.mp4 hd.mp4 small.avi; do path[$name]=$work/$name; done
}

# "wall user sys maxrss_kb" of a command
measure() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >/dev/null 2>&1
  cat "$work/time.txt"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# output source -> "PSNR-Y SSIM-Y": every output picture against the source
# picture on show at its time (a variable-rate source is resampled by each
# program its own way, so pairing by index would compare the wrong
# pictures), scaled to the output's size the way both programs scale
# (bicubic). The source's picture is taken at the middle of each output
# picture's time: ASF keeps whole milliseconds, and a time rounded down
# must still find its own picture.
quality() {
  local out=$1 src=$2 size rate half log=$work/quality.txt
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$out")
  rate=$(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 "$out")
  half=$(awk -v r="$rate" 'BEGIN {split(r, f, "/"); printf "%.6f", 0.5 * f[2] / f[1]}')
  ffmpeg -nostdin -v info -i "$out" -i "$src" -filter_complex \
    "[0:v]setpts=PTS-STARTPTS+$half/TB,split[a1][a2];[1:v]setpts=PTS-STARTPTS,scale=s=${size}:flags=bicubic:out_range=tv,format=yuv420p,split[b1][b2];[a1][b1]psnr;[a2][b2]ssim" \
    -f null - >"$log" 2>&1
  echo "$(sed -n 's/.*PSNR y:\([0-9.inf]*\).*/\1/p' "$log" | tail -1) $(sed -n 's/.*SSIM Y:\([0-9.]*\).*/\1/p' "$log" | tail -1)"
}

# ours.wmv source profile -> the floor in s of the work our run did: the
# encoder settings below are the ones vantrel-convert uses.
floor_of() {
  local out=$1 src=$2 p=$3 size rate w h lanes=1 enc=()
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$out")
  rate=$(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 "$out")
  w=${size%x*} h=${size#*x}
  if [ $((w * h)) -le $((320 * 240)) ]; then lanes=2; enc+=(-mbd rd -mpv_flags +mv0); fi
  # "Best VBR" also gets two lanes while four pictures a lane take at most 12 MB.
  if [ "$p" = 3 ] && [ $((2 * 4 * w * h * 3 / 2)) -le $((12 << 20)) ]; then lanes=2; fi
  case $p in
    0) v=200 ;; 1) v=310 ;; 2) v=660 ;; 3) v= ;;
  esac
  if [ -n "$v" ]; then
    enc+=(-b:v "${v}k" -maxrate "${v}k" -bufsize "$((v * 5 / lanes))k"
          -g "$(awk -v r="$rate" 'BEGIN {split(r, f, "/"); printf "%d", 2 * f[1] / f[2] + 0.5}')")
  else
    enc+=(-q:v 2 -g 12)
  fi
  bash "$here/stage_limits.sh" "$src" "$size" "$rate" "$lanes" "${enc[@]}" | sed -n 's/^floor: \([0-9.]*\) s/\1/p'
}

rate_kbps() { ffprobe -v error -show_entries format=bit_rate -of csv=p=0 "$1" | awk '{printf "%.0f", $1/1000}'; }

echo "making inputs in $work ..." >&2
make_patterns
while read -r name file; do path[$name]=$file; done < <(bash "$here/footage.sh")

limits=${LIMITS:-0}
echo "| input | profile | wall s ours / ffmpeg | ratio |$([ "$limits" = 1 ] && echo " floor s (/ ffmpeg) |") CPU s ours / ffmpeg | peak MB ours / ffmpeg | kbit/s ours / ffmpeg | PSNR-Y dB ours / ffmpeg | SSIM-Y ours / ffmpeg | same kbit/s: ffmpeg PSNR-Y |"
echo "|---|---|---|---|$([ "$limits" = 1 ] && echo "---|")---|---|---|---|---|---|"
for input in ${INPUTS:-sd.mp4 hd.mp4 small.avi phone1080.mp4 broadcast576.mkv sd480.ts city405.ts tv1080i.ts phone60.mp4 sd480divx.avi phone720.mp4}; do
  src=${path[$input]}
  for p in $profiles; do
    ours="$work/ours.wmv"; ref="$work/ref.wmv"
    : > "$work/ours.txt"; : > "$work/ref.txt"; : > "$work/floor.txt"
    case $p in
      0) args=(-b:v 200k -b:a 32k) ;;
      1) args=(-b:v 310k -b:a 48k) ;;
      2) args=(-b:v 660k -b:a 64k) ;;
      3) args=(-q:v 2 -b:a 128k) ;;
    esac
    for ((i = 0; i < runs; i++)); do
      measure "$tool" -p "$p" -o "$ours" "$src" >> "$work/ours.txt"
      size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$ours")
      # A source faster than the output's rate: ffmpeg drops the same pictures as ours.
      rate=$(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 "$ours")
      measure ffmpeg -nostdin -y -i "$src" -vf "scale=s=${size}" -r "$rate" -c:v wmv2 "${args[@]}" \
        -c:a wmav2 -ar 44100 -ac 2 "$ref" >> "$work/ref.txt"
      [ "$limits" = 1 ] && floor_of "$ours" "$src" "$p" >> "$work/floor.txt"
    done
    floor=
    if [ "$limits" = 1 ]; then
      fw=$(median < "$work/floor.txt")
      floor=" $fw ($(awk -v a="$fw" -v b="$(awk '{print $1}' "$work/ref.txt" | median)" 'BEGIN {printf "%.2f", a/b}')) |"
    fi
    same=-
    if [ "$p" != 3 ]; then
      v=${args[1]%k}
      v=$(awk -v v="$v" -v o="$(rate_kbps "$ours")" -v r="$(rate_kbps "$ref")" 'BEGIN {printf "%d", v * o / r}')
      ffmpeg -nostdin -v error -y -i "$src" -vf "scale=s=${size}" -r "$rate" -c:v wmv2 -b:v "${v}k" "${args[@]:2}" \
        -c:a wmav2 -ar 44100 -ac 2 "$work/same.wmv"
      read -r same_db _ < <(quality "$work/same.wmv" "$src")
      same="$(rate_kbps "$work/same.wmv"): $(printf %.2f "$same_db")"
    fi
    ow=$(awk '{print $1}' "$work/ours.txt" | median); rw=$(awk '{print $1}' "$work/ref.txt" | median)
    oc=$(awk '{print $2+$3}' "$work/ours.txt" | median); rc=$(awk '{print $2+$3}' "$work/ref.txt" | median)
    om=$(awk '{print $4}' "$work/ours.txt" | median); rm_=$(awk '{print $4}' "$work/ref.txt" | median)
    read -r opsnr ossim < <(quality "$ours" "$src")
    read -r rpsnr rssim < <(quality "$ref" "$src")
    printf "| %s %s | %s | %.2f / %.2f | %.2f |%s %.1f / %.1f | %.0f / %.0f | %s / %s | %.2f / %.2f | %.4f / %.4f | %s |\n" \
      "$input" "$size" "$p" "$ow" "$rw" "$(awk -v a="$ow" -v b="$rw" 'BEGIN {print a/b}')" "$floor" "$oc" "$rc" \
      "$(awk -v m="$om" 'BEGIN {print m/1024}')" "$(awk -v m="$rm_" 'BEGIN {print m/1024}')" \
      "$(rate_kbps "$ours")" "$(rate_kbps "$ref")" "$opsnr" "$rpsnr" "$ossim" "$rssim" "$same"
  done
done

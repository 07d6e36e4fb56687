#!/usr/bin/env bash
# A library, not one file: a folder of real files of mixed kinds and sizes
# converted by `vantrel-convert -j N` against GNU parallel running `ffmpeg`
# per file with -j N, each file with the same output settings as ours (the
# size and frame rate our output has, the profile's rates; as
# bench/convert_vs_ffmpeg.sh does for one file).
#
# The folder: the real footage and the files made from it (bench/footage.sh)
# and short ffmpeg-made files of the kinds a library also holds (Motion
# JPEG, VP8, Flash Video, Theora, sound alone). RUNS paired runs (ours, then
# ffmpeg's): median wall time, its ratio, CPU time, and peak memory of all
# processes of the run together (sampled every 0.1 s, summed over the
# process group: ffmpeg's side is N processes at once).
#
# Usage: bench/library_vs_parallel.sh [BUILD_DIR]   JOBS=2 RUNS=3 PROFILE=2
set -euo pipefail
here=$(dirname "$(realpath "$0")")
build=${1:-build}
tool=$(realpath "$build/vantrel-convert")
jobs=${JOBS:-2}
runs=${RUNS:-3}
profile=${PROFILE:-2}
work=$(mktemp -d /tmp/vantrel-library-XXXXXX)
trap 'rm -rf "$work"' EXIT
lib=$work/library
mkdir -p "$lib/footage" "$lib/made"

echo "making the library in $lib ..." >&2
while read -r name file; do cp "$file" "$lib/footage/$name"; done < <(bash "$here/footage.sh")
make() { ffmpeg -nostdin -v error -y "$@"; }
make -f lavfi -i testsrc2=size=640x480:rate=30:duration=20 -f lavfi -i "sine=frequency=330:duration=20" \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$lib/made/sd.mp4"
make -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=15,noise=alls=6:allf=t" -f lavfi -i sine=duration=15 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$lib/made/hd.mp4"
make -f lavfi -i testsrc=size=320x240:rate=25:duration=20 -f lavfi -i sine=frequency=550:duration=20 \
  -c:v mjpeg -pix_fmt yuvj420p -q:v 3 -c:a pcm_s16le -shortest "$lib/made/camera.avi"
make -f lavfi -i testsrc2=size=640x360:rate=25:duration=15 -f lavfi -i sine=duration=15 \
  -c:v libvpx -b:v 1M -c:a libvorbis -shortest "$lib/made/clip.webm"
make -f lavfi -i testsrc2=size=320x240:rate=25:duration=20 -f lavfi -i sine=duration=20 \
  -c:v flv1 -q:v 4 -c:a libmp3lame -ar 44100 -shortest "$lib/made/old.flv"
make -f lavfi -i testsrc2=size=480x272:rate=25:duration=15 -f lavfi -i sine=duration=15 \
  -c:v libtheora -q:v 6 -c:a libvorbis -shortest "$lib/made/talk.ogv"
make -f lavfi -i "sine=frequency=440:duration=60" -c:a libmp3lame -b:a 128k "$lib/made/song.mp3"

case $profile in
  0) args=(-b:v 200k -b:a 32k) ;;
  1) args=(-b:v 310k -b:a 48k) ;;
  2) args=(-b:v 660k -b:a 64k) ;;
  3) args=(-q:v 2 -b:a 128k) ;;
esac

# "wall cpu_s peak_kb" of a command run in its own process group
measure() {
  local peak=0 rss pid
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" setsid "$@" >/dev/null 2>&1 &
  pid=$!
  sleep 0.05
  while kill -0 "$pid" 2>/dev/null; do
    # (the group may end between the questions)
    rss=$(ps -o rss= -g "$(ps -o pgid= -p "$(pgrep -P "$pid" | head -1)" 2>/dev/null | tr -d ' ')" 2>/dev/null |
          awk '{s += $1} END {print s + 0}') || rss=0
    [ "${rss:-0}" -gt "$peak" ] && peak=$rss
    sleep 0.1
  done
  wait "$pid" || true
  awk -v p="$peak" '{printf "%s %.2f %d\n", $1, $2 + $3, p}' "$work/time.txt"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# ffmpeg's jobs: every file as ours came out (its size and rate), to its own output.
plan_ffmpeg() {
  : > "$work/jobs.txt"
  (cd "$lib" && find . -type f | sort) | while read -r rel; do
    local ours=$work/ours/${rel%.*}.wmv size rate vf=()
    [ -s "$ours" ] || { echo "no output of ours for $rel" >&2; continue; }
    size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$ours")
    rate=$(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 "$ours")
    mkdir -p "$(dirname "$work/ref/$rel")"
    if [ -n "$size" ]; then vf=(-vf "scale=s=$size" -r "$rate" -c:v wmv2); fi
    printf '%q ' ffmpeg -nostdin -y -i "$lib/$rel" "${vf[@]}" "${args[@]}" -c:a wmav2 -ar 44100 -ac 2 \
      "$work/ref/${rel%.*}.wmv" >> "$work/jobs.txt"
    echo >> "$work/jobs.txt"
  done
}

files=$(find "$lib" -type f | wc -l)
seconds=$(find "$lib" -type f -exec ffprobe -v error -show_entries format=duration -of csv=p=0 {} \; |
          awk '{s += $1} END {printf "%.0f", s}')
: > "$work/ours.txt"; : > "$work/ref.txt"
for ((i = 0; i < runs; i++)); do
  # ffmpeg's folders stay (it overwrites its outputs); ours are made anew.
  rm -rf "$work/ours"
  find "$work/ref" -type f -delete 2>/dev/null || true
  measure "$tool" -j "$jobs" -p "$profile" -d "$work/ours" "$lib" >> "$work/ours.txt"
  [ "$i" = 0 ] && plan_ffmpeg
  measure parallel -j "$jobs" :::: "$work/jobs.txt" >> "$work/ref.txt"
  # A run that wrote fewer files than ours measured something else.
  if [ "$(find "$work/ref" -type f | wc -l)" != "$(find "$work/ours" -type f | wc -l)" ]; then
    echo "ffmpeg wrote $(find "$work/ref" -type f | wc -l) files, ours $(find "$work/ours" -type f | wc -l)" >&2
    exit 1
  fi
done
ow=$(awk '{print $1}' "$work/ours.txt" | median); rw=$(awk '{print $1}' "$work/ref.txt" | median)
oc=$(awk '{print $2}' "$work/ours.txt" | median); rc=$(awk '{print $2}' "$work/ref.txt" | median)
om=$(awk '{print $3}' "$work/ours.txt" | median); rm_=$(awk '{print $3}' "$work/ref.txt" | median)
echo "| library | files | media s | -j | profile | wall s ours / ffmpeg | ratio | CPU s ours / ffmpeg | peak MB ours / ffmpeg |"
echo "|---|---|---|---|---|---|---|---|---|"
printf "| footage + made | %d | %s | %d | %s | %.1f / %.1f | %.2f | %.1f / %.1f | %.0f / %.0f |\n" "$files" "$seconds" \
  "$jobs" "$profile" "$ow" "$rw" "$(awk -v a="$ow" -v b="$rw" 'BEGIN {print a/b}')" "$oc" "$rc" \
  "$(awk -v m="$om" 'BEGIN {print m/1024}')" "$(awk -v m="$rm_" 'BEGIN {print m/1024}')"

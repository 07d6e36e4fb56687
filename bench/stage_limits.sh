#!/usr/bin/env bash
# What a conversion cannot go below on this machine: its two kinds of work,
# each done by the same libraries in a process of its own, with nothing
# between them, run at the same time on all cores. The time until both end
# is the floor for any program that does this work (a pipeline only adds
# hand-overs). It is measured, not computed from CPU seconds: on a virtual
# machine two busy cores may deliver much less than twice one core's work.
#
#   source side: demuxing, decoding (without the deblocking filter when WxH
#                is at most half the source's size each way, as a run does)
#                and picture conversion (frame rate, bicubic scaling, format)
#   encoder side: the video encoder fed the finished pictures from memory,
#                split into LANES equal runs of pictures encoded at once
#
# Sound is left out: it is a few per cent of a run.
#
# Usage: bench/stage_limits.sh INPUT WxH RATE LANES [ENCODER ARGS...]
#   e.g. bench/stage_limits.sh phone1080.mp4 320x180 26 2 -b:v 200k -mbd rd
#        bench/stage_limits.sh phone1080.mp4 1920x1080 26 1 -q:v 2 -g 12
# Prints each side alone (wall and CPU s) and, last, "floor: S s".
# The pictures are held in /dev/shm: a 30 s 1920x1080 clip takes 2.5 GB.
set -euo pipefail
input=$1 size=$2 rate=$3 lanes=$4
shift 4
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm=/tmp
work=$(mktemp -d "$shm/vantrel-limits-XXXXXX")
trap 'rm -rf "$work"' EXIT

source_size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$input")
skip=()
if [ $(( ${source_size%x*} * ${source_size#*x} )) -ge $(( 4 * ${size%x*} * ${size#*x} )) ]; then
  skip=(-skip_loop_filter all)
fi
convert=(-map 0:v:0 -vf "fps=$rate,scale=s=$size:flags=bicubic:out_range=tv,format=yuv420p")

# The finished pictures, split into the lanes' runs at picture boundaries.
ffmpeg -nostdin -v error "${skip[@]}" -i "$input" "${convert[@]}" -f rawvideo "$work/all.yuv"
picture=$(( ${size%x*} * ${size#*x} * 3 / 2 ))
count=$(( $(stat -c %s "$work/all.yuv") / picture ))
per=$(( (count + lanes - 1) / lanes ))
for ((l = 0; l < lanes; l++)); do
  dd if="$work/all.yuv" of="$work/lane$l.yuv" bs="$picture" skip=$(( l * per )) count="$per" status=none
done
rm "$work/all.yuv"

# Each side as a script of its own, so that both can run at once.
{
  printf 'exec ffmpeg -nostdin -v error'; printf ' %q' "${skip[@]}" -i "$input" "${convert[@]}" -f null -; echo
} > "$work/source.sh"
{
  for ((l = 0; l < lanes; l++)); do
    printf 'ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s %q -r %q -i %q -c:v wmv2' \
      "$size" "$rate" "$work/lane$l.yuv"
    printf ' %q' "$@"; echo ' -f null - &'
  done
  echo wait
} > "$work/encoder.sh"

# The ffmpeg command reads each raw picture into a buffer of its own, which
# glibc maps and unmaps every time (at 1024x576 that doubles the encoder
# side's time, all of it in the kernel). A run's pictures come from pools,
# so the sides get a heap that keeps its memory instead.
export GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=1073741824

# "wall cpu" of a command, children included
timed() {
  /usr/bin/time -f "%e %U %S" -o "$work/t" "$@" >/dev/null 2>&1
  awk '{printf "%.2f %.2f\n", $1, $2 + $3}' "$work/t"
}

read -r sw sc < <(timed bash "$work/source.sh")
read -r ew ec < <(timed bash "$work/encoder.sh")
read -r bw bc < <(timed bash -c "bash $work/source.sh & bash $work/encoder.sh; wait")
echo "source side alone${skip[*]:+ (no deblocking)}: $sw s wall, $sc s CPU"
echo "encoder side alone ($lanes lane(s)): $ew s wall, $ec s CPU"
echo "both at once: $bw s wall, $bc s CPU"
echo "floor: $bw s"

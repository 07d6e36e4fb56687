#!/bin/sh
# vantrel-convert's reporter: a fatal signal while it converts writes the
# report beside the executable and prints its path on stderr, with no
# display.
# Usage: convert_reporter.sh VANTREL_CONVERT
set -eu
work=$(mktemp -d)
trap 'kill -9 $pid 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$1" "$work/vantrel-convert"
mkdir "$work/tmp"
cd "$work"
ffmpeg -loglevel error -f lavfi -i testsrc2=size=320x240:rate=25 -t 300 -c:v mpeg4 -q:v 8 in.mp4
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM TMPDIR="$work/tmp" \
    ./vantrel-convert in.mp4 >out.txt 2>err.txt &
pid=$!
# Converting: past the installation at the top of main.
for i in $(seq 1 400); do
    grep -q '%' err.txt && break
    sleep 0.05
done
kill -SEGV $pid
for i in $(seq 1 400); do
    grep -q "crash report saved in $work/bugreport.txt" err.txt && break
    sleep 0.05
done
cat err.txt >&2
grep -q "crash report saved in $work/bugreport.txt" err.txt
grep -q "exception class *: SIGSEGV" bugreport.txt
grep -q "call stack:" bugreport.txt
grep -q "vantrel-convert" bugreport.txt
echo ok

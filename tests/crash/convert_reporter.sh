#!/bin/sh
# vantrel-convert's reporter: a fatal signal while it converts keeps the
# report under a name of its own in the state folder, prints that path on
# stderr and leaves the latest copy beside the executable, with no display.
# A crash in the reading thread of one of two files converted at once names
# both files, and the failing one with the failing thread. A crash right
# after the start, before main and as the program loads its body (the
# converter's libraries), is reported too.
# Usage: convert_reporter.sh VANTREL_CONVERT FAULT_LIBRARY
set -eu
work=$(mktemp -d)
trap 'kill -9 $pid 2>/dev/null || true; rm -rf "$work"' EXIT
# The program with its body and the report program, found beside it.
build=$(dirname "$1")
cp "$1" "$build/libvantrel-convert.so" "$build/vantrel-crash-report" "$work/"
mkdir "$work/tmp"
cd "$work"
# Waits until stderr file $1 says where the report is, shows it, and prints
# that path.
saved_in() {
    for i in $(seq 1 600); do
        grep -q "crash report saved in " "$1" && break
        sleep 0.05
    done
    cat "$1" >&2
    sed -n 's/.*crash report saved in //p' "$1"
}
# Waits until the run of process $1 shows progress in stderr file $2
# (converting: past the installation at the top of main), then crashes it.
crash_while_converting() {
    for i in $(seq 1 400); do
        grep -q '%' "$2" && break
        sleep 0.05
    done
    kill -SEGV "$1"
}
# The earliest moments, made certain by the preloaded faults: a library's
# constructor before main, and the call that loads the body.
for at in start body; do
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM TMPDIR="$work/tmp" XDG_STATE_HOME="$work/state" \
        LD_PRELOAD="$2" VANTREL_FAULT_CRASH_AT=$at ./vantrel-convert --version >out.txt 2>err.txt &
    pid=$!
    kept=$(saved_in err.txt)
    [ -f "$kept" ] || { echo "$at: no report"; exit 1; }
    grep -q "exception class *: SIGSEGV" "$kept"
    grep -q "^failing thread (main thread) $pid " "$kept"
    if grep -q '^vantrel-convert ' out.txt; then echo "$at: the run went on"; exit 1; fi
    # The handler was in place before the converter's libraries were loaded.
    if grep -q 'libavcodec\|libQt6' "$kept"; then echo "$at: reported after the libraries loaded"; exit 1; fi
done

ffmpeg -loglevel error -f lavfi -i testsrc2=size=320x240:rate=25 -t 300 -c:v mpeg4 -q:v 8 in.mp4
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM TMPDIR="$work/tmp" XDG_STATE_HOME="$work/state" \
    ./vantrel-convert in.mp4 >out.txt 2>err.txt &
pid=$!
crash_while_converting $pid err.txt
kept=$(saved_in err.txt)
case "$kept" in "$work/state/vantrel/reports/bugreport-"*"-$pid.txt") ;; *) echo "saved in $kept"; exit 1 ;; esac
grep -q "exception class *: SIGSEGV" "$kept"
grep -q "call stack:" "$kept"
grep -q "vantrel-convert" "$kept"
cmp "$kept" bugreport.txt
# Once the report is saved, neither the failed process's private folder nor
# the report program's own is left in the temporary folder.
for i in $(seq 1 100); do
    [ -z "$(ls -A "$work/tmp")" ] && break
    sleep 0.05
done
[ -z "$(ls -A "$work/tmp")" ] || { ls -la "$work/tmp"; echo "folders left behind"; exit 1; }

# Under an address-space limit (ulimit -v) the report program inherits the
# limit that the program may have exhausted: the stacks still name their
# functions (with source lines when the debugging data fits), and the
# modules still carry their build ids.
for kb in 512000 614400 819200; do
    rm -rf "$work/state"
    (ulimit -v $kb; exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM TMPDIR="$work/tmp" \
        XDG_STATE_HOME="$work/state" ./vantrel-convert -o limited.wmv in.mp4 >out.txt 2>err.txt) &
    pid=$!
    crash_while_converting $pid err.txt
    kept=$(saved_in err.txt)
    [ -f "$kept" ] || { echo "$kb KB: no report"; exit 1; }
    if grep -B3 "could not be made" "$kept"; then echo "$kb KB: a section is missing"; exit 1; fi
    sed -n '/^call stack:/,/^$/p' "$kept" | grep -q "vantrelConvertMain" || { echo "$kb KB: no names"; exit 1; }
    id=$(readelf -n vantrel-convert | sed -n 's/.*Build ID: *//p')
    grep -q "^0x[0-9a-f]* *0x[0-9a-f]* *vantrel-convert  *[^ ]* *$id " "$kept" || { echo "$kb KB: build id"; exit 1; }
    wait $pid || true
done

# Two files on two workers; reading b.mp4 past three quarters crashes its
# reader (planning reads only its start), while a.mp4, twice as long, is
# still being converted.
ffmpeg -loglevel error -f lavfi -i testsrc2=size=320x240:rate=25 -t 120 -c:v mpeg4 -q:v 4 -movflags +faststart a.mp4
ffmpeg -loglevel error -f lavfi -i testsrc2=size=320x240:rate=25 -t 60 -c:v mpeg4 -q:v 4 -movflags +faststart b.mp4
mkdir out
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM TMPDIR="$work/tmp" XDG_STATE_HOME="$work/state" \
    LD_PRELOAD="$2" VANTREL_FAULT_CRASH_READ="$work/b.mp4:$(($(stat -c %s b.mp4) * 3 / 4))" \
    ./vantrel-convert -j 2 -d out a.mp4 b.mp4 >out2.txt 2>err2.txt &
pid=$!
kept=$(saved_in err2.txt)
# The files as the command line named them.
grep -q "thread context *: input b.mp4, output out/b.wmv, profile 768, position [0-9.]* s" "$kept"
grep -q "^failing thread [0-9]* \"[^\"]*\" (input b.mp4, " "$kept"
grep -q "^thread [0-9]* .*(input a.mp4, output out/a.wmv, profile 768, position [0-9.]* s):" "$kept"
grep -q "^ *$pid .*vantrel-convert -j 2 -d out a.mp4 b.mp4" "$kept"
echo ok

#!/bin/sh
# The crash windows' geometry rows on a real X server (1280x1024) with a
# window manager, twm, whose frame and title bar the windows must keep on
# screen at every scale. Both processes are started here and stopped by
# their ids, also when a step fails. Exit 77 (skipped) without Xvfb or twm.
set -eu
test_program=$1
command -v Xvfb >/dev/null 2>&1 && command -v twm >/dev/null 2>&1 || { echo "Xvfb or twm missing"; exit 77; }

dir=$(mktemp -d)
xvfb=
wm=
cleanup() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
tries=0
until [ -s "$dir/display" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || { cat "$dir/xvfb.log"; exit 1; }
    sleep 0.1
done
DISPLAY=:$(cat "$dir/display")
export DISPLAY

# Dialogs are transient windows: decorated like the others. Programs place
# their windows themselves; the core fonts are the server's own.
cat >"$dir/twmrc" <<'RC'
RandomPlacement
UsePPosition "on"
DecorateTransients
NoGrabServer
TitleFont "fixed"
ResizeFont "fixed"
MenuFont "fixed"
IconFont "fixed"
IconManagerFont "fixed"
RC
twm -f "$dir/twmrc" >"$dir/twm.log" 2>&1 &
wm=$!
# Give the manager a moment to take the screen (a window shown before it
# does would go unframed, and the rows would check less).
sleep 1
kill -0 "$wm" || { cat "$dir/twm.log"; exit 1; }

QT_QPA_PLATFORM=xcb "$test_program" geometry

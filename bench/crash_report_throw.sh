#!/usr/bin/env bash
# The per-throw cost of the crash report's throw-site recording: one throw
# and catch through 9 frames, without the crash report, with it, and with
# libunwind wrongly linked ahead of libgcc_s (which makes libstdc++ unwind
# through libunwind). Prints nanoseconds per throw for each.
#
# Usage: bench/crash_report_throw.sh [BUILD_DIR] [THROWS]
# BUILD_DIR holds the built vantrel_crash_report and vantrel_fatal_road
# (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
throws=${2:-200000}
lib=$(find "$build" -name libvantrel_crash_report.a | head -1)
road=$(find "$build" -name libvantrel_fatal_road.a | head -1)
base=$(find "$build" -name libvantrel_base.a | head -1)
[ -n "$lib" ] && [ -n "$road" ] && [ -n "$base" ] || { echo "build vantrel_crash_report in $build first" >&2; exit 1; }
work=$(mktemp -d /tmp/vantrel-throw-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
flags=(-std=c++20 -O2 -g -fno-omit-frame-pointer -Isrc)
deps=$(pkg-config --libs libunwind libdw capstone)

g++ "${flags[@]}" bench/crash_report_throw.cpp -o "$work/plain" -ldl
g++ "${flags[@]}" -DWITH_CRASH_REPORT bench/crash_report_throw.cpp -o "$work/recorded" \
  "$lib" "$road" "$base" -lgcc_s $deps -ldl -lpthread
g++ "${flags[@]}" bench/crash_report_throw.cpp -o "$work/libunwind-first" -lunwind -ldl

printf '%-34s' "without the crash report:";           "$work/plain" "$throws"
printf '%-34s' "with the throw-site recording:";      "$work/recorded" "$throws"
printf '%-34s' "libunwind ahead of libgcc_s (wrong):"; "$work/libunwind-first" "$throws"

#!/usr/bin/env bash
# Builds the packages from an existing build tree, unpacks them into a
# temporary root and checks what a user of the installed programs gets.
# Usage: test_package.sh SOURCE_DIR BUILD_DIR BOX_DRIVER_MODULE
set -euo pipefail
src=$1 build=$2 driver=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }
build_id() { readelf -n "$1" 2>/dev/null | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p'; }

step "packages"
out=$(VANTREL_PACKAGE_NO_BUILD=1 VANTREL_BUILD_DIR="$build" bash "$src/scripts/package-deb.sh" 2>"$work/cpack.log") \
  || { cat "$work/cpack.log" >&2; fail "package-deb.sh failed"; }
deb=$(tail -n1 <<<"$out")
dbg=$(grep -- '-dbgsym_' <<<"$out" || true)
[ -f "$deb" ] && [[ $deb == */vantrel_*.deb ]] || fail "the last line is not the package: $deb"
[ -f "$dbg" ] || fail "no debug package listed: $out"

step "control fields"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libqt6widgets6 libavformat libavcodec libunwind libdw1; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib"
done
[ "$(dpkg-deb -f "$deb" Package)" = vantrel ] || fail "package name"
[ "$(dpkg-deb -f "$dbg" Depends)" = "vantrel (= $(dpkg-deb -f "$deb" Version))" ] || fail "dbgsym depends"
[ "$(dpkg-deb -f "$dbg" Auto-Built-Package)" = debug-symbols ] || fail "dbgsym lacks Auto-Built-Package"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ $maintainer == ?*" <"?*@?*.?*">" && $maintainer != *localhost* ]] || fail "Maintainer: $maintainer"

step "unpacked files"
root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$dbg" "$root"
for f in usr/bin/vantrel usr/bin/vantrel-convert usr/libexec/vantrel/vantrel-crash-report \
         usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/vantrel/libvantrel-convert.so \
         usr/share/applications/vantrel.desktop \
         usr/share/man/man1/vantrel.1.gz usr/share/man/man1/vantrel-convert.1.gz \
         usr/share/bash-completion/completions/vantrel-convert \
         usr/share/doc/vantrel/copyright usr/share/doc/vantrel/changelog.gz usr/share/doc/vantrel/README.md \
         usr/share/doc/vantrel/batch.md usr/share/doc/vantrel/batch/parallel-ssh.sh \
         usr/share/doc/vantrel/batch/slurm-array.sbatch usr/share/lintian/overrides/vantrel \
         usr/share/icons/hicolor/scalable/apps/vantrel.svg; do
  [ -f "$root/$f" ] || fail "missing /$f"
done
for size in 16 22 24 32 48 64 128 256; do
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/vantrel.png
  file "$icon" | grep "PNG image data, $size x $size" >/dev/null || fail "icon ${size}x${size}"
done
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$root/usr/share/doc/vantrel/copyright" || fail "the copyright file is not machine-readable"
# Each build-id the debug package names is one of its files, and each of
# its files is named.
ids=$(cd "$root/usr/lib/debug/.build-id" && find . -name '*.debug' | sed 's|^\./\(..\)/\(.*\)\.debug$|\1\2|' | sort | tr '\n' ' ')
[ "$(dpkg-deb -f "$dbg" Build-Ids | tr ' ' '\n' | sort | tr '\n' ' ')" = "$ids" ] || fail "Build-Ids: $(dpkg-deb -f "$dbg" Build-Ids) vs $ids"
if dpkg-deb -c "$deb" | grep -v -e ' \./usr/bin/' -e ' \./usr/libexec/$' -e ' \./usr/libexec/vantrel/' \
     -e ' \./usr/lib/$' -e " \./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/\(vantrel/.*\)\?$" -e ' \./usr/share/' \
     -e ' \./usr/$'; then
  fail "files outside /usr/bin, /usr/libexec/vantrel, /usr/lib/TRIPLET/vantrel and /usr/share"
fi
# vantrel-convert's fatal-signal handler is in place before the converter's
# libraries load: the executable itself needs none of them.
needed=$(readelf -d "$root/usr/bin/vantrel-convert" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
if grep -q -e libQt6 -e libav <<<"$needed"; then fail "vantrel-convert loads the converter's libraries itself: $needed"; fi

step "desktop entry and man pages"
desktop=$root/usr/share/applications/vantrel.desktop
desktop-file-validate "$desktop"
grep -qx 'Exec=vantrel %f' "$desktop" || fail "Exec line"
grep -q '^MimeType=.*video/mp4;' "$desktop" || fail "MimeType line"
for page in vantrel vantrel-convert; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || fail "man $page: $warnings"
done
LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$root/usr/share/man/man1/vantrel-convert.1.gz" 2>/dev/null | col -b >"$work/man.txt"
for option in -pN --profile=N --output=FILE --output-dir=DIR --no-clobber --jobs=N --json --version -V, \
              --files-from=LIST --null --dry-run summary 130; do
  grep -q -- "$option" "$work/man.txt" || fail "vantrel-convert(1) does not mention $option"
done

step "bash completion"
completion=$(bash -c '
  source /usr/share/bash-completion/bash_completion 2>/dev/null || exit 3
  source "$1"
  COMP_WORDS=(vantrel-convert --no); COMP_CWORD=1; COMP_LINE="vantrel-convert --no"; COMP_POINT=${#COMP_LINE}
  _vantrel_convert; echo "${COMPREPLY[*]}"
  COMP_WORDS=(vantrel-convert -p ""); COMP_CWORD=2; COMP_LINE="vantrel-convert -p "; COMP_POINT=${#COMP_LINE}
  _vantrel_convert; echo "${COMPREPLY[*]}"' _ "$root/usr/share/bash-completion/completions/vantrel-convert") || true
[ "$completion" = $'--no-clobber\n0 1 2 3' ] || fail "completion: $completion"

step "hardening"
for program in vantrel vantrel-convert; do
  bin=$root/usr/bin/$program
  # Whole outputs first: grep -q leaving a pipe early would fail it (pipefail).
  dynamic=$(readelf -d "$bin") headers=$(readelf -l -W "$bin" 2>/dev/null) symbols=$(nm -D "$bin")
  grep -q 'FLAGS.*BIND_NOW' <<<"$dynamic" || fail "$program is not linked with -z now"
  grep -q GNU_RELRO <<<"$headers" || fail "$program has no RELRO"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program has no stack protector"
  grep -q '__[a-z]*_chk@' <<<"$symbols" || fail "$program calls no fortified function"
done

step "lintian"
# Every error and warning must be fixed or overridden with its reason.
lintian --allow-root --no-tag-display-limit --display-info --show-overrides "$deb" "$dbg" >"$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
if grep -E '^[EW]: ' "$work/lintian.txt"; then fail "lintian reports errors or warnings (above)"; fi

step "symbols kept, debug information apart"
for bin in "$root/usr/bin/vantrel" "$root/usr/bin/vantrel-convert" "$root/usr/lib/"*/vantrel/libvantrel-convert.so; do
  program=${bin##*/}
  readelf -S "$bin" | grep ' \.symtab' >/dev/null || fail "$program lost its symbol table"
  if readelf -S "$bin" | grep ' \.debug_info' >/dev/null; then fail "$program still carries DWARF"; fi
  id=$(build_id "$bin")
  debug=$root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  [ -n "$id" ] && [ -f "$debug" ] || fail "no debug file for $program ($id)"
  readelf -S "$debug" 2>/dev/null | grep ' \.debug_info' >/dev/null || fail "$debug holds no DWARF"
  sections=$(readelf -S -W "$debug" 2>/dev/null)
  grep ' \.debug_info' <<<"$sections" | grep ' C ' >/dev/null || fail "$debug: DWARF not compressed"
  [ "$(build_id "$debug")" = "$id" ] || fail "build-id of $debug"
done
nm "$root/usr/bin/vantrel" | grep 'runVantrel' >/dev/null || fail "function names missing from vantrel"

step "vantrel-convert from the package"
ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -f lavfi -i sine=duration=1 \
  -c:v mpeg4 -c:a aac "$work/clip.mp4"
"$root/usr/bin/vantrel-convert" -p 0 -o "$work/convert.wmv" "$work/clip.mp4" >/dev/null
probe=$(ffprobe -v error -show_entries format=format_name:stream=codec_name -of default=nw=1 "$work/convert.wmv")
grep -q format_name=asf <<<"$probe" && grep -q codec_name=wmv2 <<<"$probe" && grep -q codec_name=wmav2 <<<"$probe" \
  || fail "vantrel-convert output: $probe"

# The window program, with the box driver playing the user; no run may hang.
export HOME=$work/home XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
window() {   # LOG SCRIPT SCRIPT2 PROGRAM ARGS...
  local log=$1 script=$2 script2=$3; shift 3
  VANTREL_TEST_BOX_LOG=$log VANTREL_TEST_BOX_SCRIPT=$script VANTREL_TEST_BOX_SCRIPT_2=$script2 \
    LD_PRELOAD=$driver timeout -k 5 180 "$@"
}

step "vantrel from the package: a batch start that ends by itself"
rc=0
window "$work/batch.log" "MessageBox:ok" "" "$root/usr/bin/vantrel" "$work/clip.mp4" 2 || rc=$?
[ $rc -eq 0 ] || { cat "$work/batch.log" >&2; fail "vantrel clip.mp4 2 ended with $rc"; }
if grep -q crashBitFaultBox "$work/batch.log"; then fail "the packaged vantrel calls itself corrupt"; fi
probe=$(ffprobe -v error -show_entries format=format_name:stream=codec_name -of default=nw=1 "$work/clip.wmv")
grep -q format_name=asf <<<"$probe" && grep -q codec_name=wmv2 <<<"$probe" || fail "vantrel output: $probe"

step "the integrity check is live in the packaged program"
cp "$root/usr/bin/vantrel" "$work/damaged"
size=$(stat -c %s "$work/damaged")
printf '\377' | dd of="$work/damaged" bs=1 seek=$((size - 100)) conv=notrunc status=none
window "$work/damaged.log" "crashBitFaultBox:ok" "" "$work/damaged" || true
grep -q '"box":"crashBitFaultBox"' "$work/damaged.log" || { cat "$work/damaged.log" >&2; fail "a damaged copy goes unnoticed"; }

step "a crash report from the packaged program names functions"
# Convert with no input: the error goes to the crash reporter, whose box is
# closed once the report is complete ("close application": exit code 1).
log=$work/crash.log
rc=0
window "$log" "click:Button3,wait-report,crashErrorBox:close" "" "$root/usr/bin/vantrel" || rc=$?
[ $rc -eq 1 ] || { cat "$log" >&2; fail "closed from the crash box, vantrel ended with $rc"; }
report=$(ls "$root/usr/bin/bugreport.txt" "$XDG_STATE_HOME/vantrel/bugreport.txt" 2>/dev/null | head -n1 || true)
[ -n "$report" ] || { cat "$log" >&2; fail "no bug report"; }
grep 'TForm1::Button3Click' "$report" >/dev/null && grep 'runVantrel' "$report" >/dev/null || { head -c 4000 "$report" >&2; fail "the report names no function of vantrel"; }
echo "report: $report"
echo "PASS"

#!/usr/bin/env bash
# How soon after its start a fatal signal in vantrel-convert is reported,
# and what its start costs.
#
# The window: vantrel-convert converts a small clip while this script sends
# it SIGSEGV DELAY ms after its exec (DELAYS), TRIES times per delay, on an
# idle machine and again beside a CPU load (one busy loop per core). A try
# counts as reported when stderr says "crash report saved in PATH" and PATH
# exists; a run that ended before the signal counts apart.
#
# The start: the libraries the loader maps before main (ldd) and those a
# `--version` run has loaded in all (LD_DEBUG=files, the converter's body
# included), the loader's own statistics (LD_DEBUG=statistics), the time
# from exec to the fatal-signal handler's sigaction (strace, median), and
# `--version`'s wall time and peak memory (medians of RUNS).
#
# Usage: bench/crash_window.sh [BUILD_DIR]   TRIES=10 RUNS=20 DELAYS="0 2 5 ... 1000" LOAD="idle loaded"
set -euo pipefail
build=$(realpath "${1:-build}")
tries=${TRIES:-10}
runs=${RUNS:-20}
delays=${DELAYS:-0 2 5 10 20 50 100 200 500 1000}
loads=${LOAD:-idle loaded}
work=$(mktemp -d /tmp/vantrel-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# A copy of the programs (and the converter's body when there is one), so
# that the latest report beside the executable lands in the work folder.
mkdir "$work/bin" "$work/state" "$work/tmp"
for f in vantrel-convert vantrel-crash-report libvantrel-convert.so; do
  [ -e "$build/$f" ] && cp "$build/$f" "$work/bin/"
done
tool=$work/bin/vantrel-convert
ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25:duration=120 -f lavfi -i sine=duration=120 \
  -c:v mpeg4 -c:a aac "$work/clip.mp4"
export XDG_STATE_HOME=$work/state TMPDIR=$work/tmp
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

echo "## $tool ($(date -u +%FT%TZ), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg))"
echo
echo "### Start"
echo "- libraries mapped before main (ldd): $(ldd "$tool" | wc -l)"
loaded=$(LD_DEBUG=files "$tool" --version 2>&1 >/dev/null | grep -c 'generating link map' || true)
echo "- objects loaded by a --version run (LD_DEBUG=files, the program included): $loaded"
LD_DEBUG=statistics "$tool" --version 2>&1 >/dev/null | sed -n 's/^ *[0-9]*: *//; /total startup time\|number of relocations\|objects loaded/p' |
  sed 's/^/- loader: /'

python3 - "$tool" "$runs" <<'EOF'
import os, re, statistics, subprocess, sys, time
tool, runs = sys.argv[1], int(sys.argv[2])
# exec to the first sigaction that installs a SIGSEGV handler, from strace's
# clock (only these two calls are stopped at, through its seccomp filter)
gaps = []
for _ in range(runs):
    out = subprocess.run(["strace", "-f", "--seccomp-bpf", "-ttt", "-e", "trace=execve,rt_sigaction",
                          tool, "--version"], capture_output=True, text=True).stderr
    start = handler = None
    for line in out.splitlines():
        m = re.match(r"(?:\[pid +\d+\] )?(\d+\.\d+) (\w+)\((.*)", line)
        if not m:
            continue
        if m.group(2) == "execve" and start is None:
            start = float(m.group(1))
        elif m.group(2) == "rt_sigaction" and m.group(3).startswith("SIGSEGV, {sa_handler=0x") and handler is None:
            handler = float(m.group(1))
    if start is not None and handler is not None:
        gaps.append((handler - start) * 1000)
if gaps:
    print(f"- exec to the fatal-signal handler (strace, median of {len(gaps)}): {statistics.median(gaps):.1f} ms"
          f" (min {min(gaps):.1f}, max {max(gaps):.1f})")
walls, rss = [], []
for _ in range(runs):
    t = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-f", "%M", tool, "--version"], capture_output=True, text=True)
    walls.append((time.perf_counter() - t) * 1000)
    rss.append(int(r.stderr.strip().splitlines()[-1]))
print(f"- --version wall time (median of {runs}): {statistics.median(walls):.1f} ms"
      f" (min {min(walls):.1f}, max {max(walls):.1f})")
print(f"- --version peak RSS (median of {runs}): {statistics.median(rss) / 1024:.1f} MB")
EOF

echo
echo "### Window: reports saved of signals that hit the program, per delay after exec"
python3 - "$tool" "$work" "$tries" "$delays" "$loads" <<'EOF'
import os, re, signal, subprocess, sys, time
tool, work, tries, delays, loads = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4].split(), sys.argv[5].split()

def attempt(delay_ms):
    p = subprocess.Popen([tool, "-o", os.path.join(work, "out.wmv"), os.path.join(work, "clip.mp4")],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=work)
    # Popen returns once the exec has happened.
    time.sleep(delay_ms / 1000)
    p.send_signal(signal.SIGSEGV)
    # Read to the end: the report program writes to the same stderr.
    err = p.communicate(timeout=120)[1].decode(errors="replace")
    if p.returncode != -signal.SIGSEGV:
        return "ended"
    m = re.search(r"crash report saved in (.*)", err)
    if m and os.path.exists(m.group(1).strip()):
        return "saved"
    sys.stderr.write(f"-- lost at {delay_ms} ms, its stderr:\n{err}\n")
    return "lost"

print("| load | " + " | ".join(f"{d} ms" for d in delays) + " |")
print("|---|" + "---|" * len(delays))
for load in loads:
    busy = []
    if load == "loaded":
        busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(os.cpu_count() or 1)]
    try:
        cells = []
        for d in delays:
            got = [attempt(float(d)) for _ in range(tries)]
            hit = got.count("saved") + got.count("lost")
            cell = f"{got.count('saved')}/{hit}"
            if got.count("ended"):
                cell += f" ({got.count('ended')} ended first)"
            cells.append(cell)
        print(f"| {load} | " + " | ".join(cells) + " |", flush=True)
    finally:
        for b in busy:
            b.kill()
            b.wait()
EOF

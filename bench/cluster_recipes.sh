#!/usr/bin/env bash
# Wall time of docs/batch.md's recipes against one machine's batch, on the
# same 20 clips of varied kinds (sizes, codecs, containers, lengths), each run
# on a fresh output: vantrel-convert -j 2 here, the SSH recipe on two machines
# (two sshd on 127.0.0.1, one job each) and the Slurm recipe on a
# single-node Slurm (as root). On one machine the machines share its cores,
# so the figures show what the recipes cost on top of the conversions.
# Usage: bench/cluster_recipes.sh [BUILD_DIR]
TOOL=$(realpath "${1:-build}/vantrel-convert")
SRC=$(cd "$(dirname "$0")/.." && pwd)
source "$SRC/tests/convert/cluster_lib.sh"

step "20 clips"
mkdir -p "$work/lib"
kinds=(
    "320x240 mpeg4 mp3 avi" "640x480 libx264 aac mp4" "1280x720 libx264 aac mkv" "352x288 mpeg2video mp2 mpg"
    "640x360 mpeg4 aac mov" "480x270 flv mp3 flv" "720x576 mpeg2video ac3 ts" "320x180 mjpeg pcm_s16le avi"
    "854x480 libx264 mp3 mkv" "640x480 mpeg4 aac m4v"
)
n=0
for kind in "${kinds[@]}"; do
    read -r size video audio container <<<"$kind"
    for seconds in 6 12; do
        n=$((n + 1))
        folder=$work/lib/part$(((n - 1) / 5 + 1))
        mkdir -p "$folder"
        rate=44100
        [ "$container" = flv ] && rate=22050
        ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=$size:rate=25:duration=$seconds" \
            -f lavfi -i "sine=frequency=$((200 + n * 40)):duration=$seconds:sample_rate=$rate" \
            -c:v "$video" -c:a "$audio" -pix_fmt yuv420p -shortest "$folder/clip $n.$container" ||
            fail "cannot make $kind"
    done
done
ls -R "$work/lib" | grep -c 'clip ' >/dev/null

seconds_of() { python3 -c 'import sys; print("%.1f" % (float(sys.argv[2]) - float(sys.argv[1])))' "$@"; }
now() { date +%s.%N; }
results=()

step "one machine: vantrel-convert -j 2"
t0=$(now)
vantrel-convert -j 2 -n --json -d "$work/local" "$work/lib" >"$work/local.jsonl" 2>/dev/null || fail "local run"
results+=("| vantrel-convert -j 2, this machine | $(seconds_of "$t0" "$(now)") |")
echo "${results[-1]}"

step "SSH recipe, two machines"
start_ssh_nodes
cp -a "$work/lib" "$work/lib.clean"
t0=$(now)
run_recipe ssh 2>/dev/null || fail "ssh recipe"
results+=("| parallel-ssh.sh, node1 + node2 (1 job each) | $(seconds_of "$t0" "$(now)") |")
echo "${results[-1]}"
[ "$(grep -c '"status":"converted"' "$HOME/results.jsonl")" -eq 20 ] || fail "ssh: not 20 converted"
stop_daemons

if [ "$(id -u)" -eq 0 ]; then
    step "Slurm recipe, one node"
    rm -rf "$work/lib" && mv "$work/lib.clean" "$work/lib"
    start_slurm
    t0=$(now)
    out=$(run_recipe slurm) || fail "sbatch: $out"
    job=$(sed -n 's/^Submitted batch job \([0-9]*\)$/\1/p' <<<"$out")
    all_ended() { [ -z "$(squeue -h -j "$job" 2>/dev/null)" ]; }
    wait_for "the array" all_ended
    results+=("| slurm-array.sbatch, 4 tasks of 5 files, --cpus-per-task=2 | $(seconds_of "$t0" "$(now)") |")
    echo "${results[-1]}"
    [ "$(cat "$HOME/results/${job}_"*.jsonl | grep -c '"status":"converted"')" -eq 20 ] || fail "slurm: not 20 converted"
    stop_daemons
fi

echo
echo "| 20 clips ($(nproc) cores) | wall seconds |"
echo "|---|---|"
printf '%s\n' "${results[@]}"

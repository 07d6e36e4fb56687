#!/usr/bin/env bash
# docs/batch.md's Slurm recipe on a real single-node Slurm: munged with its
# own key and socket, slurmctld and slurmd with a generated slurm.conf naming
# this machine's CPUs, everything on 127.0.0.1 and under a temporary folder.
# The recipe runs as written over a library of hostile names, again (all
# skipped), and once more with one task cancelled while it converts.
# Usage: cluster_slurm.sh VANTREL_CONVERT SOURCE_DIR
TOOL=$1 SRC=$2
source "$(dirname "$0")/cluster_lib.sh"

# slurmd starts the tasks as their owners: it has to run as root.
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: a real slurmd needs root"
    exit 77
fi
need munged slurmctld slurmd sbatch squeue scancel scontrol ffmpeg ffprobe python3

step "munge, slurmctld and slurmd"
start_slurm

# Submits the recipe; prints the job id.
submit() {
    local out job
    out=$(run_recipe slurm) || fail "the recipe did not submit: $out"
    job=$(sed -n 's/^Submitted batch job \([0-9]*\)$/\1/p' <<<"$out")
    [ -n "$job" ] || fail "no job id in: $out"
    echo "$job"
}
all_ended() { [ -z "$(squeue -h -j "$1" 2>/dev/null)" ]; }
# The states of the tasks of JOB as "TASK STATE EXIT" lines.
task_states() {
    scontrol -o show job "$1" | sed -n 's/.*ArrayTaskId=\([0-9]*\) .*JobState=\([A-Z]*\) .*ExitCode=\([0-9:]*\).*/\1 \2 \3/p' | sort -n
}
# The task number of a folder in ~/folders.list.
task_of() {
    python3 -c 'import os,sys
names = open(sys.argv[1], "rb").read().split(b"\0")
print(1 + [os.path.normpath(n) for n in names].index(os.fsencode(sys.argv[2])))' "$HOME/folders.list" "$1"
}

step "the recipe over the hostile library"
make_library
job=$(submit) || exit 1
wait_for "job $job to end" all_ended "$job"
folders=$(tr -cd '\0' <"$HOME/folders.list" | wc -c)
[ "$(ls "$HOME/results/${job}_"*.jsonl | wc -l)" -eq "$folders" ] || fail "not one results file per task"
check_results converted "$work/wmv" "$HOME/results/${job}_"*.jsonl
broken=$(task_of broken)
states=$(task_states "$job")
echo "$states"
while read -r task state code; do
    if [ "$task" -eq "$broken" ]; then want="FAILED 1:0"; else want="COMPLETED 0:0"; fi
    [ "$state $code" = "$want" ] || fail "task $task: $state $code, not $want"
done <<<"$states"
for ((task = 1; task <= folders; task++)); do
    log=$HOME/vantrel-${job}_$task.log
    head -n1 "$log" | grep -q "^vantrel task $task of job $job: folder " || fail "$log starts with: $(head -n1 "$log")"
    grep -q "^vantrel task $task of job $job: node .*, 2 CPUs, -j 1, profile 2, records in " "$log" || fail "$log: no CPUs line"
    tail -n1 "$log" | grep -q "with exit [01]$" || fail "$log ends with: $(tail -n1 "$log")"
done

step "again: everything skipped, the first records kept"
rm "$work/lib/broken/damaged.avi"
first=$job
job=$(submit) || exit 1
wait_for "job $job to end" all_ended "$job"
check_results skipped "$work/wmv" "$HOME/results/${job}_"*.jsonl
[ "$(task_states "$job" | grep -vc 'COMPLETED 0:0')" -eq 0 ] || fail "rerun: $(task_states "$job")"
ls "$HOME/results/${first}_"*.jsonl >/dev/null || fail "the first submission's records are gone"

step "a task cancelled while it converts"
add_long_clip "long/slow clip.mp4"
job=$(submit) || exit 1
long=$(task_of long)
converting() { grep -q 'slow clip.mp4: ' "$HOME/vantrel-${job}_$long.log"; }
wait_for "task $long to convert" converting
scancel "${job}_$long"
wait_for "job $job to end" all_ended "$job"
state=$(task_states "$job" | awk -v t="$long" '$1 == t { print $2 }')
[ "$state" = CANCELLED ] || fail "the cancelled task is $state"
python3 -c 'import json,sys
r = [json.loads(l) for l in open(sys.argv[1])]
assert [x["status"] for x in r if "summary" not in x] == ["stopped"], r' "$HOME/results/${job}_$long.jsonl" ||
    fail "records of the cancelled task: $(cat "$HOME/results/${job}_$long.jsonl")"
tail -n1 "$HOME/vantrel-${job}_$long.log" | grep -q "with exit 130$" || fail "log of the cancelled task: $(tail -n3 "$HOME/vantrel-${job}_$long.log")"
[ -z "$(find "$work/wmv" -name '.*' -o -name 'slow clip.wmv')" ] || fail "left behind: $(find "$work/wmv" -name '.*' -o -name 'slow*')"
[ ! -e "$work/wmv/long" ] || fail "an empty output folder is left: $(ls -la "$work/wmv/long")"

step "stopping the daemons"
stop_daemons
echo "slurm recipe: all passed"

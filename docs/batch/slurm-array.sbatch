#!/usr/bin/env bash
# One Slurm array task per folder of a library on a shared file system: task N
# converts the N-th folder of FOLDERS (a NUL-separated list of folders
# relative to LIBRARY, so that any name passes) into the same folder under
# OUT. Its records go to RESULTS/JOBID_N.jsonl: every submission keeps its own.
#
#   cd /srv/videos && find . -mindepth 1 -maxdepth 1 -type d -print0 >~/folders.list
#   LIBRARY=/srv/videos OUT=/srv/wmv FOLDERS=~/folders.list RESULTS=~/results \
#       sbatch --export=ALL --cpus-per-task=2 --array=1-$(tr -cd '\0' <~/folders.list | wc -c)%16 slurm-array.sbatch
#
# The CPUs come from the allocation (--cpus-per-task, else the CPUs Slurm gave
# the task on its node); vantrel-convert runs one file for every two of them.
# PROFILE (0-3, default 2) picks the encoding profile.
#
# The task's exit status is vantrel-convert's: 0 converted or skipped, 1 a file
# failed, 2 a refused plan or something missing, 130 stopped (scancel, the time
# limit). Its log starts with what it was given and ends with its exit status.
# Submitting the same array again converts only what is missing.
#SBATCH --job-name=vantrel
#SBATCH --output=vantrel-%A_%a.log
set -uo pipefail
task=${SLURM_ARRAY_TASK_ID:-}
job=${SLURM_ARRAY_JOB_ID:-${SLURM_JOB_ID:-local}}
cpus=${SLURM_CPUS_PER_TASK:-${SLURM_CPUS_ON_NODE:-1}}
jobs=$(((cpus + 1) / 2))
profile=${PROFILE:-2}
say() { echo "vantrel task ${task:-?} of job $job: $*" >&2; }

missing=()
[ -n "$task" ] || missing+=("no SLURM_ARRAY_TASK_ID: submit with sbatch --array")
for name in LIBRARY OUT FOLDERS RESULTS; do
    [ -n "${!name:-}" ] || missing+=("$name is not set (sbatch --export=ALL passes it)")
done
[ -z "${FOLDERS:-}" ] || [ -r "$FOLDERS" ] || missing+=("cannot read FOLDERS=$FOLDERS")
command -v vantrel-convert >/dev/null || missing+=("vantrel-convert is not on the PATH of $(hostname)")
[[ $profile == [0-3] ]] || missing+=("PROFILE must be 0, 1, 2 or 3")
if [ ${#missing[@]} -gt 0 ]; then
    say "cannot start: $(printf '%s; ' "${missing[@]}")see docs/batch.md"
    exit 2
fi
mapfile -d '' -t folders <"$FOLDERS"
if ((task < 1 || task > ${#folders[@]})); then
    say "there is no folder $task in $FOLDERS (it holds ${#folders[@]}): the array is larger than the list"
    exit 2
fi
folder=${folders[task - 1]#./}
mkdir -p -- "$RESULTS" || exit 2
results=$RESULTS/${job}_$task.jsonl

say "folder $(printf '%q' "$folder") of $(printf '%q' "$LIBRARY") into $(printf '%q' "$OUT/$folder")"
say "node $(hostname) (${SLURMD_NODENAME:-?}), $cpus CPUs, -j $jobs, profile $profile, records in $(printf '%q' "$results")"
say "started $(date -Is)"

# The converter runs as a child so that this log can say how it ended; the
# signals Slurm sends (scancel, the time limit) reach it directly and through
# the trap, and it stops cleanly, leaving nothing.
vantrel-convert -n --json -j "$jobs" -p "$profile" -d "$OUT/$folder" -- "$LIBRARY/$folder" >"$results" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null' TERM INT HUP USR1 USR2
rc=0
wait "$pid" || rc=$?
while kill -0 "$pid" 2>/dev/null; do
    rc=0
    wait "$pid" || rc=$?
done
say "ended $(date -Is) with exit $rc"
exit "$rc"

#!/usr/bin/env bash
# One Slurm array task per folder of a library on a shared file system: task N
# converts the folder on line N of FOLDERS (paths relative to LIBRARY) into the
# same folder under OUT, its records going to RESULTS/N.jsonl.
#
#   (cd /srv/videos && find . -mindepth 1 -maxdepth 1 -type d -printf '%P\n' | sort) > folders.txt
#   LIBRARY=/srv/videos OUT=/srv/wmv FOLDERS=$PWD/folders.txt RESULTS=$PWD/results \
#       sbatch --export=ALL --array=1-$(wc -l < folders.txt)%16 slurm-array.sbatch
#
# The task's exit status is vantrel-convert's: 0 converted or skipped, 1 a file
# failed, 2 a refused plan, 130 stopped (scancel, the time limit). Submitting
# the same array again converts only what is missing.
#SBATCH --job-name=vantrel
#SBATCH --cpus-per-task=4
#SBATCH --output=vantrel-%A_%a.log
set -euo pipefail
folder=$(sed -n "${SLURM_ARRAY_TASK_ID}p" "$FOLDERS")
[ -n "$folder" ] || { echo "no line ${SLURM_ARRAY_TASK_ID} in $FOLDERS" >&2; exit 2; }
mkdir -p "$RESULTS"
# exec: the signals Slurm sends reach the converter itself, which stops cleanly.
exec vantrel-convert -n --json -j "${SLURM_CPUS_PER_TASK:-1}" -p "${PROFILE:-2}" \
    -d "$OUT/$folder" -- "$LIBRARY/$folder" >"$RESULTS/$SLURM_ARRAY_TASK_ID.jsonl"

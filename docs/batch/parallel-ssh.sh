#!/usr/bin/env bash
# Converts the videos under LIBRARY on the machines listed in NODES, with GNU
# parallel over SSH: each file is copied to a machine, converted there and its
# .wmv brought back beside the source. One JSON record per file on stdout.
#
# Usage: parallel-ssh.sh LIBRARY NODES [PROFILE] > results.jsonl
#   NODES: parallel's --sshloginfile, one "JOBS/user@host" a line (":" is this
#   machine). Every machine needs vantrel-convert on its PATH.
#   JOBLOG (optional): parallel's job log, one line per file with its exit value.
# Exit status: 0 when every file converted or was done already; otherwise the
# number of files that did not (parallel's count, at most 101).
set -euo pipefail
library=$1
nodes=$(realpath "$2")
profile=${3:-2}
cd "$library"

# The sources whose .wmv is not there yet. A remote machine sees a copy of one
# file at a time, so its -n cannot see what an earlier run brought back: the
# skip of finished files happens here, and -n guards the machine's own copy.
find . -type f \( -iname '*.avi' -o -iname '*.mp4' -o -iname '*.m4v' -o -iname '*.mkv' -o -iname '*.mov' \
    -o -iname '*.mpg' -o -iname '*.mpeg' -o -iname '*.webm' -o -iname '*.flv' -o -iname '*.ts' \) -print0 |
    while IFS= read -r -d '' f; do
        [ -e "${f%.*}.wmv" ] || printf '%s\0' "$f"
    done |
    parallel --will-cite -0 --sshloginfile "$nodes" \
        --transferfile {} --return {.}.wmv --cleanup \
        --joblog "${JOBLOG:-/dev/null}" \
        vantrel-convert -n --json -p "$profile" -- {}

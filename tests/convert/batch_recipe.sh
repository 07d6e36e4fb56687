#!/usr/bin/env bash
# The recipes of docs/batch.md run on this machine: the one-command batch, GNU
# parallel's script with this machine (":") as its only node, and the Slurm
# array's script run task by task as Slurm would. Each one twice: the rerun
# must skip everything and succeed.
set -euo pipefail
tool=$(realpath "$1")
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/vantrel-batch-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
ln -s "$tool" "$work/bin/vantrel-convert"
export PATH="$work/bin:$PATH"

fail() { echo "FAIL: $*" >&2; exit 1; }
clip() { ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=15:duration=1 \
           -f lavfi -i sine=duration=1 -c:v mpeg4 -c:a mp3 -shortest "$@"; }
# Prints the statuses of a results file, checking each line parses as JSON.
statuses() { python3 -c 'import json,sys
print(" ".join(sorted(json.loads(l)["status"] for l in open(sys.argv[1]))))' "$1"; }
decodes() { [ -z "$(ffmpeg -nostdin -v error -i "$1" -f null - 2>&1)" ] || fail "$1 does not decode"; }

make_library() {
    rm -rf "$work/lib" && mkdir -p "$work/lib/show one" "$work/lib/show two/season 1"
    clip "$work/lib/show one/a.avi"
    clip "$work/lib/show two/season 1/b.mkv"
    clip "$work/lib/show two/c.mp4"
    echo "cover notes" > "$work/lib/show one/notes.txt"
}

# One machine: the library in one command.
make_library
vantrel-convert -j 2 -n --json -d "$work/wmv" "$work/lib" >"$work/one.jsonl" 2>"$work/one.err" ||
    fail "one machine: exit $?: $(cat "$work/one.err")"
[ "$(statuses "$work/one.jsonl")" = "converted converted converted" ] || fail "one machine: $(cat "$work/one.jsonl")"
for f in "show one/a.wmv" "show two/season 1/b.wmv" "show two/c.wmv"; do decodes "$work/wmv/$f"; done
vantrel-convert -j 2 -n --json -d "$work/wmv" "$work/lib" >"$work/one.jsonl" 2>/dev/null || fail "one machine rerun: exit $?"
[ "$(statuses "$work/one.jsonl")" = "skipped skipped skipped" ] || fail "one machine rerun: $(cat "$work/one.jsonl")"

# GNU parallel, this machine as the node.
echo ":" >"$work/nodes"
JOBLOG="$work/jobs.log" bash "$here/docs/batch/parallel-ssh.sh" "$work/lib" "$work/nodes" 0 >"$work/par.jsonl" ||
    fail "parallel: exit $?"
[ "$(statuses "$work/par.jsonl")" = "converted converted converted" ] || fail "parallel: $(cat "$work/par.jsonl")"
for f in "show one/a.wmv" "show two/season 1/b.wmv" "show two/c.wmv"; do decodes "$work/lib/$f"; done
[ -f "$work/lib/show one/a.avi" ] || fail "parallel: a source is gone"
bash "$here/docs/batch/parallel-ssh.sh" "$work/lib" "$work/nodes" 0 >"$work/par.jsonl" || fail "parallel rerun: exit $?"
[ ! -s "$work/par.jsonl" ] || fail "parallel rerun converted again: $(cat "$work/par.jsonl")"

# The Slurm array, task by task; then the whole array again.
make_library
(cd "$work/lib" && find . -mindepth 1 -maxdepth 1 -type d -printf '%P\n' | sort) >"$work/folders.txt"
tasks=$(wc -l <"$work/folders.txt")
for round in first rerun; do
    for ((task = 1; task <= tasks; task++)); do
        SLURM_ARRAY_TASK_ID=$task SLURM_CPUS_PER_TASK=2 LIBRARY="$work/lib" OUT="$work/wmv2" \
            FOLDERS="$work/folders.txt" RESULTS="$work/results" bash "$here/docs/batch/slurm-array.sbatch" \
            2>"$work/slurm.err" || fail "slurm $round task $task: exit $?: $(cat "$work/slurm.err")"
    done
    cat "$work/results/"*.jsonl >"$work/all.jsonl"
    want="converted converted converted"
    [ $round = rerun ] && want="skipped skipped skipped"
    [ "$(statuses "$work/all.jsonl")" = "$want" ] || fail "slurm $round: $(cat "$work/all.jsonl")"
done
for f in "show one/a.wmv" "show two/season 1/b.wmv" "show two/c.wmv"; do decodes "$work/wmv2/$f"; done
echo "batch recipes: all passed"

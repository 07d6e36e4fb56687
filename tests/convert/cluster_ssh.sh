#!/usr/bin/env bash
# docs/batch.md's SSH recipe on real machines: two sshd on 127.0.0.1, each
# with its own port, host key, authorized key and scratch folder, reached by
# an SSH configuration of their own. The recipe runs as written over a
# library of hostile names, again (all skipped), and once more with the
# converter killed on its machine mid-run; a machine without what the recipe
# needs stops it before anything is sent.
# Usage: cluster_ssh.sh VANTREL_CONVERT SOURCE_DIR
TOOL=$1 SRC=$2
source "$(dirname "$0")/cluster_lib.sh"
need sshd ssh ssh-keygen rsync parallel ffmpeg ffprobe python3

step "two machines: sshd on 127.0.0.1"
start_ssh_nodes
node_leftovers() { find "$work/node1/tmp" "$work/node2/tmp" -mindepth 1 -maxdepth 1; }

step "what is missing is said before anything is sent"
make_library
before=$(cd "$work/lib" && find . | sort | md5sum)
printf '%s\n' 1/node1 : ghost >"$work/missing-nodes.txt"
printf 'Host ghost\n    HostName 127.0.0.1\n    Port %s\n' "$(free_port)" >>"$ssh_dir/cluster"
rc=0
PATH=${PATH#"$work/bin:"} SSH="ssh -F $ssh_dir/cluster" bash "$SRC/docs/batch/parallel-ssh.sh" "$work/lib" \
    "$work/missing-nodes.txt" >"$work/missing.jsonl" 2>"$work/missing.err" || rc=$?
[ $rc -eq 2 ] || fail "a machine lacking what is needed: exit $rc: $(cat "$work/missing.err")"
message=$(cat "$work/missing.err")
for says in "nothing was sent" "vantrel-convert not on the PATH of :" "no SSH login to ghost"; do
    grep -qF "$says" <<<"$message" || fail "the message lacks \"$says\": $message"
done
[ "$(grep -c . <<<"$message")" -eq 1 ] || fail "more than one line: $message"
[ ! -s "$work/missing.jsonl" ] && [ "$(cd "$work/lib" && find . | sort | md5sum)" = "$before" ] &&
    [ -z "$(node_leftovers)" ] || fail "something was sent"

step "the recipe over the hostile library"
rc=0
run_recipe ssh || rc=$?
[ $rc -eq 1 ] || fail "exit $rc, not 1 (the damaged file fails)"
check_results converted "$work/lib" "$HOME/results.jsonl"
[ -z "$(node_leftovers)" ] || fail "left on the machines: $(node_leftovers)"
# Every job's exit value in the job log is one the docs list.
values=$(awk 'NR > 1 { print $7 }' "$HOME/jobs.log" | sort -u | tr '\n' ' ')
[ "$values" = "0 1 " ] || fail "job log exit values: $values"

step "again: everything skipped"
rm "$work/lib/broken/damaged.avi"
rc=0
run_recipe ssh || rc=$?
[ $rc -eq 0 ] || fail "rerun: exit $rc"
check_results skipped "$work/lib" "$HOME/results.jsonl"
[ "$(grep -c . "$HOME/results.jsonl")" -eq "$(tr -cd '\0' <"$work/good.list" | wc -c)" ] ||
    fail "rerun records: $(cat "$HOME/results.jsonl")"

step "the converter killed on its machine"
add_long_clip "long/slow clip.mp4"
# The machines' vantrel-convert says its process id, so that the test can
# kill it as the out-of-memory killer would.
rm "$work/bin/vantrel-convert"
printf '#!/bin/sh\necho $$ >"%s"\nexec "%s" "$@"\n' "$work/converter.pid" "$(realpath "$TOOL")" >"$work/bin/vantrel-convert"
chmod +x "$work/bin/vantrel-convert"
(cd "$HOME" && exec bash -c "$(recipe ssh)") &
recipe_pid=$!
daemons+=("$recipe_pid recipe")   # stopped with the daemons if a step fails
wait_for "the converter on a machine" test -s "$work/converter.pid"
kill -KILL "$(cat "$work/converter.pid")"
rc=0
wait "$recipe_pid" || rc=$?
unset 'daemons[-1]'
[ $rc -eq 1 ] || fail "after the kill: exit $rc"
python3 -c 'import json,sys
r = [json.loads(l) for l in open(sys.argv[1]) if "slow clip" in l]
assert len(r) == 1 and r[0]["status"] == "failed" and "exit 137" in r[0]["message"], r' "$HOME/results.jsonl" ||
    fail "no failed record for the killed file: $(cat "$HOME/results.jsonl")"
[ ! -e "$work/lib/long/slow clip.wmv" ] || fail "an output for the killed file"
[ -z "$(find "$work/lib" -name '.*')" ] || fail "left behind here: $(find "$work/lib" -name '.*')"
[ -z "$(node_leftovers)" ] || fail "left on the machines: $(node_leftovers)"
# Only the long clip was sent this time.
[ "$(awk 'NR > 1 { print $7 }' "$HOME/jobs.log")" = 1 ] || fail "job log: $(cat "$HOME/jobs.log")"

step "stopping the daemons"
stop_daemons
echo "ssh recipe: all passed"

#!/usr/bin/env bash
# Converts the videos under LIBRARY on the machines listed in NODES, with GNU
# parallel and SSH: each file is copied to a machine, converted there, and
# its .wmv brought back beside the source. One JSON record per file on stdout.
#
# Usage: parallel-ssh.sh LIBRARY NODES [PROFILE] > results.jsonl
#   NODES    one machine a line: "JOBS/LOGIN" ("2/render@node1") or "LOGIN"
#            (one job); ":" is this machine; blank lines and "#" lines are
#            ignored.
#   SSH      (optional) the ssh command with its options, default "ssh"
#            (e.g. SSH="ssh -F $HOME/cluster.ssh").
#   JOBLOG   (optional) parallel's job log: one line per file sent, with the
#            exit value of its job (0, 1, 2 or 130, as below).
#
# Needs here: bash, GNU parallel, rsync and ssh. On every machine: rsync
# and vantrel-convert on the PATH of a non-interactive SSH login. All of it is
# checked before anything is sent.
#
# Every file name passes unchanged (spaces, quotes, line ends, a leading "-",
# bytes that are not UTF-8): names travel NUL-separated or hex-encoded, never
# through a shell. A file counts as converted only once its .wmv is here; a
# machine's copy of the result is removed only after that.
#
# Exit status: 0 every file converted or done already; 1 a file failed or its
# result did not come back (its record says why); 2 something needed is
# missing (nothing was sent); 130 stopped (rerun to finish).
set -uo pipefail
shopt -s extglob

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: parallel-ssh.sh LIBRARY NODES [PROFILE] > results.jsonl" >&2
    exit 2
fi
library=$1 nodes=$2 profile=${3:-2}
[[ $profile == [0-3] ]] || { echo "parallel-ssh.sh: the profile must be 0, 1, 2 or 3" >&2; exit 2; }
[ -d "$library" ] || { echo "parallel-ssh.sh: $library is not a folder" >&2; exit 2; }
[ -r "$nodes" ] || { echo "parallel-ssh.sh: cannot read the list of machines $nodes" >&2; exit 2; }

# --- the machines: one login per job slot, taken in turns so that a few
# files spread over every machine.
declare -A slots=()
machines=()
while IFS= read -r line || [ -n "$line" ]; do
    line=${line##+([[:space:]])} line=${line%%+([[:space:]])}
    [[ -z $line || $line == \#* ]] && continue
    if [[ $line =~ ^([0-9]+)/(.+)$ ]]; then count=${BASH_REMATCH[1]} login=${BASH_REMATCH[2]}; else count=1 login=$line; fi
    [ -z "${slots[$login]:-}" ] && machines+=("$login")
    slots[$login]=$(( ${slots[$login]:-0} + count ))
done <"$nodes"
[ ${#machines[@]} -gt 0 ] || { echo "parallel-ssh.sh: no machine in $nodes" >&2; exit 2; }
logins=""
for ((round = 1, more = 1; more; round++)); do
    more=0
    for m in "${machines[@]}"; do
        if (( slots[$m] >= round )); then logins+="$m"$'\n'; more=1; fi
    done
done
jobs=$(grep -c . <<<"$logins")

# --- what is needed, checked before anything is sent.
export VT_SSH=${SSH:-ssh}
# One SSH connection per machine for the whole run, shared by every job's ssh
# and rsync (a file costs a few sessions, not a few logins), closed at the
# end; left alone, it closes itself a minute after its last use. sshd allows
# 10 sessions on one connection (MaxSessions): machines with more jobs than
# that get a login per session instead.
control=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-ssh.XXXXXXXX") || exit 2
close_connections() {
    for m in "${machines[@]}"; do
        [ "$m" = : ] || $VT_SSH -O exit "$m" >/dev/null 2>&1
    done
    rm -rf "$control"
}
trap close_connections EXIT
most=0
for m in "${machines[@]}"; do (( slots[$m] > most )) && most=${slots[$m]}; done
if [[ $control != *[[:space:]]* ]] && ((most <= 10)); then
    VT_SSH+=" -o ControlMaster=auto -o ControlPath=$control/%C -o ControlPersist=60"
fi
missing=()
read -r ssh_program _ <<<"$VT_SSH"
for tool in parallel rsync "$ssh_program"; do
    command -v "$tool" >/dev/null || missing+=("'$tool' is not installed here")
done
# What a machine's start-up files print (a shell's rc files run for a command
# over SSH too) is no answer: answers come on a line of their own, marked.
check='printf "vantrel-absent:"; for t in rsync vantrel-convert; do command -v "$t" >/dev/null || printf "%s " "$t"; done; echo'
answer() { sed -n "s/^$1://p" | tail -n 1; }   # MARK, the output on stdin
if [ ${#missing[@]} -eq 0 ]; then
    for m in "${machines[@]}"; do
        if [ "$m" = : ]; then
            absent=$(bash -c "$check" | answer vantrel-absent)
        else
            absent=$($VT_SSH -o BatchMode=yes "$m" "$check" </dev/null 2>"${TMPDIR:-/tmp}/vantrel-ssh.$$")
            rc=$?
            absent=$(answer vantrel-absent <<<"$absent")
            if [ $rc -ne 0 ]; then
                missing+=("no SSH login to $m ($(tail -n1 "${TMPDIR:-/tmp}/vantrel-ssh.$$"))")
                absent=""
            fi
            rm -f "${TMPDIR:-/tmp}/vantrel-ssh.$$"
        fi
        [ -n "$absent" ] && missing+=("${absent% } not on the PATH of $m")
    done
fi
if [ ${#missing[@]} -gt 0 ]; then
    printf 'parallel-ssh.sh: nothing was sent:' >&2
    printf ' %s;' "${missing[@]}" >&2
    printf ' see docs/batch.md\n' >&2
    exit 2
fi

# --- helpers, exported to the jobs.

# A JSON string of a file name's bytes, as vantrel-convert writes it: valid
# UTF-8 kept, control characters escaped, and each byte that is not part of
# valid UTF-8 written as \udcXX, which Python's os.fsencode turns back into
# the exact byte.
json_str() {
    local LC_ALL=C
    local s=$1 out='"' i=0 n c o k b need min code
    n=${#s}   # bytes, in the C locale
    while ((i < n)); do
        c=${s:i:1}
        printf -v o '%d' "'$c"
        ((o < 0)) && o=$((o + 256))
        need=0
        case $c in
        '"') out+='\"' ;;
        '\') out+='\\' ;;
        $'\n') out+='\n' ;;
        $'\t') out+='\t' ;;
        $'\r') out+='\r' ;;
        *)
            if ((o < 32 || o == 127)); then
                printf -v c '\\u%04x' "$o"
            elif ((o > 127)); then
                if ((o >= 0xC2 && o <= 0xDF)); then need=1 min=0x80 code=$((o & 0x1F))
                elif ((o >= 0xE0 && o <= 0xEF)); then need=2 min=0x800 code=$((o & 0x0F))
                elif ((o >= 0xF0 && o <= 0xF4)); then need=3 min=0x10000 code=$((o & 0x07))
                fi
                ((i + need < n)) || need=0
                for ((k = 1; k <= need; k++)); do
                    printf -v b '%d' "'${s:i+k:1}"
                    ((b < 0)) && b=$((b + 256))
                    if (((b & 0xC0) != 0x80)); then need=0; break; fi
                    code=$((code << 6 | (b & 0x3F)))
                done
                if ((need > 0 && code >= min && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF))); then
                    c=${s:i:need+1}
                else
                    need=0
                    printf -v c '\\udc%02x' "$o"
                fi
            fi
            out+=$c
            ;;
        esac
        i=$((i + 1 + need))
    done
    printf '%s"' "$out"
}
# The .wmv beside a source: its last extension replaced, as vantrel-convert does.
wmv_name() {
    local tail=${1##*[\\:/]}
    if [[ $tail == *.* ]]; then printf '%s' "${1%.*}.wmv"; else printf '%s' "$1.wmv"; fi
}
# A record of a file this script decided about itself.
record() {   # INPUT OUTPUT STATUS MESSAGE BYTES SECONDS
    printf '{"input":%s,"output":%s,"status":"%s","message":%s,"media_seconds":0.000,"bytes":%d,"wall_seconds":%d.000}\n' \
        "$(json_str "$1")" "$(json_str "$2")" "$3" "$(json_str "$4")" "$5" "$6"
}
# Runs a command on a machine (":" here), its stdin passed on.
on() {   # LOGIN COMMAND
    if [ "$1" = : ]; then bash -c "$2"; else $VT_SSH -o BatchMode=yes "$1" "$2"; fi
}
# "login:" for rsync, nothing for this machine.
at() { [ "$1" = : ] || printf '%s:' "$1"; }

# One file, on the machine of job slot SLOT. HEX is the file's name, hex-
# encoded so that parallel and the shell never see its bytes.
convert_one() {   # SLOT HEX
    local login f out stage records rc started=$SECONDS
    records=$(mktemp "${TMPDIR:-/tmp}/vantrel-records.XXXXXXXX") || return 1
    login=$(sed -n "${1}p" <<<"$VT_LOGINS")
    f=$(printf '%b' "$(sed 's/../\\x&/g' <<<"$2")"; printf x) && f=${f%x}
    out=$(wmv_name "$f")
    stage=$(on "$login" 'd=$(mktemp -d "${TMPDIR:-/tmp}/vantrel.XXXXXXXX") && mkdir "$d/in" "$d/out" && echo "vantrel-stage:$d"' \
        </dev/null 2>"$records")
    rc=$?
    stage=$(answer vantrel-stage <<<"$stage")
    if [ $rc -ne 0 ] || [[ $stage != /* ]]; then
        record "$f" "$out" failed "no working folder on $login (exit $rc): $(tail -n 2 "$records" | tr '\n' ' ')" \
            0 $((SECONDS - started))
        rm -f "$records"
        return 1
    fi
    drop_stage() { on "$login" "rm -rf '$stage'" </dev/null; rm -f "$records"; }
    trap 'drop_stage; exit 130' TERM INT HUP

    printf '%s\0' "$f" | rsync -s -t --from0 --files-from=- -e "$VT_SSH" -- ./ "$(at "$login")$stage/in/"
    rc=$?
    if [ $rc -ne 0 ]; then
        drop_stage
        record "$f" "$out" failed "could not be sent to $login (rsync exit $rc)" 0 $((SECONDS - started))
        return 1
    fi

    # The node's records name its copy; the output is the one brought here.
    # TMPDIR: what the program keeps in the temporary folder goes with the
    # working folder. "exit $?": the shell there outlives the program, so
    # that a kill of the program shows as its exit value (137 for SIGKILL),
    # not as a broken connection.
    printf '%s\0' "$f" |
        on "$login" "cd '$stage/in' && TMPDIR='$stage' vantrel-convert --files-from=- -0 -n --json -p $VT_PROFILE -d ../out; exit \$?" \
            >"$records"
    rc=${PIPESTATUS[1]}
    # Without the run's summary, and with the output named as it is here.
    local lines
    lines=$(grep '^{"input":' "$records" | sed 's|,"output":"\.\./out/|,"output":"./|')
    case $rc in
    0)
        # Here: written under a temporary name and renamed, never over a file.
        rsync -s -rt --omit-dir-times --ignore-existing -e "$VT_SSH" -- "$(at "$login")$stage/out/" ./
        rc=$?
        if [ $rc -ne 0 ] || [ ! -f "$out" ]; then
            # Kept on the machine: the only copy of the work.
            rm -f "$records"
            record "$f" "$out" failed "the result did not come back from $login (rsync exit $rc); it is kept there in $stage/out" \
                0 $((SECONDS - started))
            return 1
        fi
        drop_stage
        printf '%s\n' "$lines"
        return 0
        ;;
    1 | 130)
        drop_stage
        if [ -n "$lines" ]; then
            printf '%s\n' "$lines"
        else
            record "$f" "$out" "$([ $rc -eq 1 ] && echo failed || echo stopped)" "no record from $login" 0 $((SECONDS - started))
        fi
        return $rc
        ;;
    2)
        drop_stage
        record "$f" "$out" failed "refused by vantrel-convert on $login (see its message above)" 0 $((SECONDS - started))
        return 2
        ;;
    *)
        drop_stage
        local why="vantrel-convert on $login ended with exit $rc"
        [ $rc -gt 128 ] && [ $rc -lt 255 ] && why+=" (killed by signal $((rc - 128)))"
        [ $rc -eq 255 ] && why="the SSH connection to $login failed (exit 255)"
        record "$f" "$out" failed "$why; nothing was written here" 0 $((SECONDS - started))
        return 1
        ;;
    esac
}
export -f json_str wmv_name record on at answer convert_one
export VT_LOGINS=$logins VT_PROFILE=$profile
export PARALLEL_SHELL=bash

cd "$library" || exit 2
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-send.XXXXXXXX") || exit 2
trap 'rm -rf "$work"; close_connections' EXIT

# The sources whose .wmv is not here yet go out; the others are "skipped"
# here (a machine sees only its copy of one file, so its -n cannot).
LC_ALL=C find . -type f \( -iname '*.avi' -o -iname '*.mp4' -o -iname '*.m4v' -o -iname '*.mkv' -o -iname '*.mov' \
    -o -iname '*.mpg' -o -iname '*.mpeg' -o -iname '*.webm' -o -iname '*.flv' -o -iname '*.ts' -o -iname '*.3gp' \
    -o -iname '*.ogv' -o -iname '*.vob' -o -iname '*.m2ts' \) -print0 |
    while IFS= read -r -d '' f; do
        out=$(wmv_name "$f")
        if [ -e "$out" ]; then
            record "$f" "$out" skipped "the output exists" "$(stat -c %s -- "$out")" 0 >>"$work/records"
        else
            printf '%s' "$f" | od -An -v -tx1 | tr -d ' \n'
            echo
        fi
    done >"$work/pending"
touch "$work/records"
cat "$work/records"

parallel --will-cite -j "$jobs" --joblog "${JOBLOG:-/dev/null}" convert_one {%} {} <"$work/pending" |
    tee -a "$work/records"
parallel_rc=${PIPESTATUS[0]}

count() { grep -c "\"status\":\"$1\"" "$work/records"; }
converted=$(count converted) skipped=$(count skipped) failed=$(count failed) stopped=$(count stopped)
echo "parallel-ssh.sh: $converted converted, $skipped skipped, $failed failed, $stopped stopped" >&2
if [ "$failed" -gt 0 ]; then exit 1; fi
if [ "$stopped" -gt 0 ] || [ $parallel_rc -ne 0 ]; then exit 130; fi
exit 0

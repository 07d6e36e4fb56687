# Shared by the tests that run docs/batch.md's recipes on real runners: a
# temporary folder, daemons started in the background and stopped by their
# process ids whatever happens, a library of hostile file names, and the
# checks of what came back. Sourced, with TOOL (the built vantrel-convert) and
# SRC (the source tree) set.
set -uo pipefail

work=$(mktemp -d /tmp/vantrel-cluster-XXXXXX)
daemons=()   # "pid name", started by this test

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() { echo "== $*"; }

# Stops every daemon this test started, newest first, by its process id:
# TERM, a bounded wait, then KILL.
stop_daemons() {
    local i pid name tries
    for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do
        read -r pid name <<<"${daemons[i]}"
        kill -TERM "$pid" 2>/dev/null || continue
        for ((tries = 0; tries < 100; tries++)); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then
            echo "$name ($pid) did not stop on TERM: killed" >&2
            kill -KILL "$pid" 2>/dev/null
        fi
        wait "$pid" 2>/dev/null
    done
    daemons=()
}
cleanup() {
    local rc=$?
    stop_daemons
    if [ $rc -ne 0 ] && [ -n "${KEEP_ON_FAILURE:-}" ]; then
        echo "kept: $work" >&2
    else
        rm -rf "$work"
    fi
    exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# start NAME COMMAND...: runs a daemon in the foreground mode of its own, in
# the background of this shell, its output in $work/NAME.log.
start() {
    local name=$1
    shift
    "$@" >>"$work/$name.log" 2>&1 &
    daemons+=("$! $name")
}

# A TCP port on 127.0.0.1 that is free now.
free_port() {
    python3 -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits, up to a limit against hangs, until COMMAND succeeds.
wait_for() {   # WHAT COMMAND...
    local what=$1 tries
    shift
    for ((tries = 0; tries < 600; tries++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.2
    done
    fail "waited in vain for $what"
}

need() {
    local missing=()
    for program in "$@"; do
        command -v "$program" >/dev/null || [ -x "/usr/sbin/$program" ] || missing+=("$program")
    done
    [ ${#missing[@]} -eq 0 ] || fail "not installed: ${missing[*]} (scripts/setup-debian.sh installs them)"
}

# vantrel-convert on the PATH, as on a machine where it is installed.
mkdir -p "$work/bin" "$work/home"
ln -s "$(realpath "$TOOL")" "$work/bin/vantrel-convert"
export PATH="$work/bin:$PATH"
export HOME="$work/home"
ln -s "$SRC/docs" "$HOME/docs"

# A recipe of docs/batch.md, as written there, with the library and output
# folders of this test in place of /srv/videos and /srv/wmv.
recipe() {   # NAME
    python3 - "$SRC/docs/batch.md" "$1" "$work/lib" "$work/wmv" <<'PY'
import sys
text = open(sys.argv[1]).read()
marker = "<!-- recipe: %s -->\n```sh\n" % sys.argv[2]
start = text.index(marker) + len(marker)
block = text[start:text.index("```\n", start)]
print(block.replace("/srv/videos", sys.argv[3]).replace("/srv/wmv", sys.argv[4]), end="")
PY
}
run_recipe() {   # NAME: runs it in $HOME, as a user would; its exit status
    (cd "$HOME" && bash -c "$(recipe "$1")")
}

# The library: names with spaces, quotes, a backslash, line ends, a leading
# "-" and bytes that are not UTF-8, in folders named as badly; an undecodable
# video and a text file beside them. Prints nothing; the names to expect back
# are in $work/good.list (NUL-separated, relative to the library).
make_library() {
    local clip=$work/clip.avi
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=15:duration=1 -f lavfi -i sine=duration=1 \
        -c:v mpeg4 -c:a mp3 -shortest "$clip" || fail "ffmpeg cannot make a clip"
    rm -rf "$work/lib" && mkdir -p "$work/lib"
    local names=(
        "show one/my clip.avi"
        "show one/Tom's clip 1.flv"
        "-lead/-lead.mp4"
        $'new\nline/a\nb.mkv'
        $'bad\xff/\xe9t\xe9 caf\xc3\xa9.mov'
        "quotes/\"double\" 'single' \\ back.avi"
    )
    : >"$work/good.list"
    for name in "${names[@]}"; do
        mkdir -p -- "$work/lib/$(dirname -- "$name")"
        cp -- "$clip" "$work/lib/$name"
        printf '%s\0' "$name" >>"$work/good.list"
    done
    # Its container's headers, then noise: it probes as a video and holds no
    # packet to convert.
    mkdir -p "$work/lib/broken"
    python3 -c 'import random,sys
head = open(sys.argv[1], "rb").read(6000)
random.seed(7)
open(sys.argv[2], "wb").write(head + bytes(random.randrange(256) for _ in range(60000)))' \
        "$clip" "$work/lib/broken/damaged.avi"
    mkdir -p "$work/lib/notes"
    echo "not a video" >"$work/lib/notes/read me.txt"
}

# A clip long enough to be caught running.
add_long_clip() {   # RELATIVE-NAME
    mkdir -p -- "$work/lib/$(dirname -- "$1")"
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x480:rate=30:duration=120 -f lavfi -i sine=duration=120 \
        -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "$work/lib/$1" || fail "no long clip"
}

# Checks the records (files named after RESULTS..., JSON lines) against the
# library: every good file "converted" (or WANT) with its output in place under
# OUTROOT and decoding, the damaged file "failed", the text file without a record
# or an output, and nothing hidden left under OUTROOT.
check_results() {   # WANT OUTROOT RESULTS...
    python3 - "$work/good.list" "$@" <<'PY' || fail "results do not match (above)"
import json, os, subprocess, sys
good = [os.fsdecode(n) for n in open(sys.argv[1], "rb").read().split(b"\0") if n]
want, outroot, files = sys.argv[2], sys.argv[3], sys.argv[4:]
records, summaries = {}, 0
for f in files:
    for line in open(f, "rb").read().decode("utf-8", "surrogateescape").splitlines():
        r = json.loads(line)
        if "summary" in r:
            summaries += 1
            continue
        # The same bytes may come as the text of valid UTF-8 or as escapes.
        records[os.fsdecode(os.fsencode(os.path.normpath(r["input"])))] = r
def find(rel):
    for name, r in records.items():
        if name == rel or name.endswith("/" + rel):
            return r
    return None
problems = []
for rel in good:
    r = find(rel)
    out = os.path.join(outroot, os.path.splitext(rel)[0] + ".wmv")
    if r is None:
        problems.append("no record for %r" % rel)
    elif r["status"] != want:
        problems.append("%r: %s, not %s: %s" % (rel, r["status"], want, r["message"]))
    if not os.path.isfile(out):
        problems.append("%r: no output %r" % (rel, out))
    elif want == "converted":
        err = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", out, "-f", "null", "-"],
                             capture_output=True).stderr
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", out],
                               capture_output=True, text=True).stdout.split()
        if err or sorted(probe) != ["wmav2", "wmv2"]:
            problems.append("%r: output %r does not decode as wmv2+wmav2: %r %r" % (rel, out, err[:200], probe))
damaged = find("broken/damaged.avi")
if os.path.exists(os.path.join(os.path.dirname(sys.argv[1]), "lib/broken/damaged.avi")):
    if damaged is None or damaged["status"] != "failed":
        problems.append("the damaged file: %r" % (damaged,))
    if os.path.exists(os.path.join(outroot, "broken/damaged.wmv")):
        problems.append("the damaged file has an output")
if find("notes/read me.txt") is not None or os.path.exists(os.path.join(outroot, "notes/read me.wmv")):
    problems.append("the text file was taken for a video")
for folder, dirs, names in os.walk(outroot):
    for n in names + dirs:
        if n.startswith("."):
            problems.append("left behind: %r" % os.path.join(folder, n))
for p in problems:
    print("  " + p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
}

# Two machines, node1 and node2: an sshd each on 127.0.0.1 with its own
# port, host key and scratch folder (its TMPDIR), one authorized key, and
# the SSH configuration that reaches them in ~/.ssh/cluster. node2's shell
# start-up talks on stderr at every command, as a login's rc files may (a
# version manager's messages, a warning of a full home).
start_ssh_nodes() {
    local node dir port startup
    ssh_dir=$HOME/.ssh
    mkdir -p "$ssh_dir" && chmod 700 "$ssh_dir"
    ssh-keygen -q -t ed25519 -N '' -C vantrel-test -f "$ssh_dir/id" || fail "ssh-keygen"
    cp "$ssh_dir/id.pub" "$ssh_dir/authorized_keys"
    # The privilege separation folder sshd insists on when started as root.
    [ "$(id -u)" -ne 0 ] || [ -d /run/sshd ] || { mkdir -p /run/sshd && chmod 755 /run/sshd; }
    : >"$ssh_dir/cluster"
    : >"$ssh_dir/known_hosts"
    printf 'echo "pyenv: cannot rehash: /root/.pyenv/shims is not writable" >&2\necho "/tmp/stray" >&2\n' \
        >"$work/chatty-startup.sh"
    for node in node1 node2; do
        dir=$work/$node
        mkdir -p "$dir/tmp"
        ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key" || fail "ssh-keygen"
        port=$(free_port)
        startup=
        [ $node = node1 ] || startup=" BASH_ENV=$work/chatty-startup.sh"
        cat >"$dir/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $dir/host_key
PidFile $dir/sshd.pid
AuthorizedKeysFile $ssh_dir/authorized_keys
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
SetEnv PATH=$work/bin:/usr/local/bin:/usr/bin:/bin TMPDIR=$dir/tmp$startup
EOF
        start "sshd-$node" /usr/sbin/sshd -D -e -f "$dir/sshd_config"
        echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$dir/host_key.pub")" >>"$ssh_dir/known_hosts"
        cat >>"$ssh_dir/cluster" <<EOF
Host $node
    HostName 127.0.0.1
    Port $port
    User $(id -un)
    IdentityFile $ssh_dir/id
    IdentitiesOnly yes
    UserKnownHostsFile $ssh_dir/known_hosts
    StrictHostKeyChecking yes
    LogLevel ERROR
EOF
    done
    for node in node1 node2; do
        wait_for "sshd of $node" ssh -F "$ssh_dir/cluster" -o BatchMode=yes "$node" true
        [ "$(ssh -F "$ssh_dir/cluster" "$node" 'command -v vantrel-convert')" = "$work/bin/vantrel-convert" ] ||
            fail "vantrel-convert is not on the PATH of $node"
    done
}

# A single-node Slurm on 127.0.0.1: munged with its own key and socket,
# slurmctld and slurmd with a slurm.conf naming this machine's CPUs, all
# under $work; SLURM_CONF exported for the commands. Needs root (slurmd).
start_slurm() {
    local socket host cpus
    mkdir -p "$work/munge" && chmod 700 "$work/munge"
    dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
    chmod 400 "$work/munge/munge.key"
    socket=$work/munge/munge.socket
    start munged /usr/sbin/munged --foreground --force --key-file="$work/munge/munge.key" --socket="$socket" \
        --pid-file="$work/munge/munged.pid" --log-file="$work/munge/munged.log" --seed-file="$work/munge/munged.seed"
    wait_for "munged's socket" test -S "$socket"

    mkdir -p "$work/slurm/state" "$work/slurm/spool"
    host=$(hostname -s)
    cpus=$(nproc)
    cat >"$work/slurm/slurm.conf" <<EOF
ClusterName=vantreltest
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$work/slurm/state
SlurmdSpoolDir=$work/slurm/spool
SlurmctldPidFile=$work/slurm/slurmctld.pid
SlurmdPidFile=$work/slurm/slurmd.pid
SlurmctldLogFile=$work/slurm/slurmctld.log
SlurmdLogFile=$work/slurm/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
KillWait=10
MailProg=/bin/true
MinJobAge=600
NodeName=vtnode NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=vt Nodes=vtnode Default=YES MaxTime=INFINITE State=UP
EOF
    export SLURM_CONF=$work/slurm/slurm.conf
    start slurmctld /usr/sbin/slurmctld -D -i -f "$SLURM_CONF"
    start slurmd /usr/sbin/slurmd -D -f "$SLURM_CONF" -N vtnode
    node_idle() { [ "$(sinfo -h -n vtnode -o %T 2>/dev/null)" = idle ]; }
    wait_for "the node to be idle" node_idle

}

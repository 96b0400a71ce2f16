#!/usr/bin/env bash
# Farm rendering on a real Slurm cluster: starts munged, slurmctld and slurmd for one node on this
# machine (loopback only, everything in a temporary folder), submits 'lumivane farm slurm' for a
# short sequence, and checks that every frame is there once and equals the same sequence rendered
# here, bit for bit, as does the contact sheet the final step made. Needs root and Debian's
# slurmctld, slurmd, slurm-client and munge packages; without them it is skipped (exit 77).
#
# usage: slurm_test.sh PATH-TO-LUMIVANE
set -euo pipefail

# Under CI (CI=true) the machine is set up for this test, so a skip is a failure.
skip() {
  if [ "${CI:-}" = "true" ]; then
    echo "FAILED: $* (CI=true: this test must run on the CI machine)" >&2
    exit 1
  fi
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

lumivane=$(readlink -f "${1:?usage: slurm_test.sh PATH-TO-LUMIVANE}")
[ -x "$lumivane" ] || fail "no lumivane program at $lumivane"
[ "$(id -u)" -eq 0 ] || skip "the test cluster runs its daemons as root"
for program in munged mungekey slurmctld slurmd sbatch squeue scontrol sinfo; do
  command -v "$program" >/dev/null 2>&1 ||
    skip "$program is missing (scripts/setup.sh farm installs slurmctld, slurmd, slurm-client, munge)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lumivane-slurm-XXXXXX")
chmod 0755 "$work"
cluster=$work/cluster
mkdir -p "$cluster"/{munge,state,spool,log,run}
chmod 0755 "$cluster/munge"

# Ends each daemon this test started, by its pid file, and waits (bounded) until it is gone.
stop_daemons() {
  local pidfile pid i
  for pidfile in "$cluster/run/slurmd.pid" "$cluster/run/slurmctld.pid" "$cluster/run/munged.pid"; do
    [ -s "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    [[ $pid =~ ^[0-9]+$ ]] || continue
    kill -TERM "$pid" 2>/dev/null || continue
    for ((i = 0; i < 100; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
}
show_logs() {
  local log
  for log in "$cluster"/log/*.log "$work"/farm/job-logs/*; do
    [ -f "$log" ] || continue
    echo "---- $log (last lines)"
    tail -n 30 "$log"
  done
}
finish() {
  local status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then show_logs >&2 || true; fi
  stop_daemons
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 10; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Two free loopback ports, away from the well-known ones and Slurm's defaults.
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for ((try = 0; try < 50; try++)); do
  ctld_port=$((20000 + RANDOM % 20000))
  slurmd_port=$((ctld_port + 1))
  port_free "$ctld_port" && port_free "$slurmd_port" && break
done

# MUNGE with its own key, socket, pid, seed and log files.
socket=$cluster/munge/munge.socket
mungekey --create --keyfile="$cluster/munge/munge.key" >/dev/null
chmod 0400 "$cluster/munge/munge.key"
munged --force --socket="$socket" --key-file="$cluster/munge/munge.key" \
  --pid-file="$cluster/run/munged.pid" --log-file="$cluster/log/munged.log" \
  --seed-file="$cluster/munge/munged.seed" </dev/null
wait_for 10 test -S "$socket" || fail "munged did not start"

node=$(hostname -s)
cpus=$(nproc)
export SLURM_CONF=$cluster/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=lumivanetest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/run/slurmctld.pid
SlurmdPidFile=$cluster/run/slurmd.pid
SlurmctldLogFile=$cluster/log/slurmctld.log
SlurmdLogFile=$cluster/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
MpiDefault=none
SwitchType=switch/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SlurmdParameters=config_overrides
ReturnToService=2
MinJobAge=600
InactiveLimit=0
KillWait=5
MailProg=/bin/true
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF

slurmctld -f "$SLURM_CONF" -i </dev/null
wait_for 30 scontrol ping || fail "slurmctld did not answer"
slurmd -f "$SLURM_CONF" </dev/null
node_ready() { sinfo -h -n "$node" -o '%t' | grep -Eq '^(idle|mix|alloc)'; }
wait_for 60 node_ready || fail "the node did not come up: $(sinfo -h -o '%t %E' 2>&1)"

# The sequence: the demo's two pictures over a noise gradient, 7 frames in chunks of 3.
mkdir -p "$work/pictures" "$work/farm/out" "$work/local/out"
"$lumivane" demo --out "$work/pictures" -q
render=(-i "$work/pictures/frame_01.png" --reveal "$work/pictures/frame_12.png"
  --gradient-gen noise:40,3 -n 7 -s 12 -d 30 -o "out/it's f_%02d.png"
  --contact-sheet out/sheet.png --sheet-width 96)
cd "$work/farm"
submitted=$("$lumivane" farm slurm --chunk 3 --script "$work/farm/job.sbatch" --submit "${render[@]}")
echo "$submitted"
[[ $submitted =~ final\ step\ job\ ([0-9]+) ]] || fail "no job id in: $submitted"
final_job=${BASH_REMATCH[1]}

job_state() { scontrol show job "$final_job" 2>/dev/null | grep -o 'JobState=[A-Z_]*' | cut -d= -f2; }
job_done() { case "$(job_state)" in COMPLETED | FAILED | CANCELLED | TIMEOUT | NODE_FAIL | OUT_OF_MEMORY) return 0 ;; *) return 1 ;; esac; }
wait_for 240 job_done || fail "the final step did not finish in time (state $(job_state))"
[ "$(job_state)" = COMPLETED ] || fail "the final step ended $(job_state)"

# The same sequence rendered here, in one run.
cd "$work/local"
"$lumivane" render "${render[@]}" -q

expected=("it's f_01.png" "it's f_02.png" "it's f_03.png" "it's f_04.png" "it's f_05.png"
  "it's f_06.png" "it's f_07.png" sheet.png)
mapfile -t found < <(cd "$work/farm/out" && LC_ALL=C ls -A)
[ "${found[*]}" = "${expected[*]}" ] || fail "the farm's folder holds: ${found[*]}"
for name in "${expected[@]}"; do
  cmp -s "$work/farm/out/$name" "$work/local/out/$name" || fail "$name differs from the local render"
done
# Each frame was rendered by exactly one task: a task's log starts with its first frame and the
# number of frames it renders ("frame 4 (1 of 3, ...").
declare -a rendered
for log in "$work"/farm/job-logs/lumivane-*_*.out; do
  line=$(grep -m1 '^frame [0-9]* (1 of [0-9]*' "$log") || fail "no frame in $log"
  first=${line#frame }
  first=${first%% *}
  count=${line#* of }
  count=${count%%[,)]*}
  for ((frame = first; frame < first + count; frame++)); do
    rendered[frame]=$((${rendered[frame]:-0} + 1))
  done
done
for ((frame = 1; frame <= 7; frame++)); do
  [ "${rendered[frame]:-0}" -eq 1 ] || fail "frame $frame was rendered ${rendered[frame]:-0} times"
done
echo "PASSED: 7 frames from 3 array tasks and the contact sheet equal the local render"

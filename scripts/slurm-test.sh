#!/usr/bin/env bash
# Renders a 6-frame job in 3 chunks of 2 CPUs each on a throw-away one-machine Slurm cluster,
# checks from each task's log that its render ran on the 2 CPUs Slurm granted (2 render threads),
# and checks the frames against frames rendered directly. The scene, the frames' folder and the
# job's name hold blanks, quotes and '#', '%' and '$', which sbatch and the tasks' shell must take
# as names. Starts munged, slurmctld and slurmd as root on localhost with a configuration and
# state under a temporary folder, and stops every daemon it started, also when a step fails.
#
#   bash scripts/slurm-test.sh [BUILD_BIN_DIR]      (default: build/dev/bin)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(cd "${1:-build/dev/bin}" && pwd)
quorvane="$bin/quorvane"
[ -x "$quorvane" ] || { echo "slurm-test: $quorvane not built" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  echo "slurm-test: skipped: the daemons run as root (run it as root, as CI does)"
  exit 0
fi

# The cluster's packages, installed here as CI runs on a fresh machine.
missing=()
for p in slurm-wlm munge openimageio-tools; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

work=$(mktemp -d /tmp/quorvane-slurm.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  local status=$?
  set +e
  if [ -n "${job:-}" ]; then SLURM_CONF="$work/slurm.conf" timeout 10 scancel "$job" 2>/dev/null; fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  done
  if [ $status -ne 0 ]; then
    echo "slurm-test: failed; the daemons' logs:" >&2
    tail -n 20 "$work"/*.log "$work"/*.out 2>/dev/null >&2
  fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# munge: a key and a socket of this cluster's own.
mkdir -p "$work/munge" && chmod 700 "$work/munge"
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge/munge.key"
munged --force --foreground --key-file="$work/munge/munge.key" --socket="$work/munge/munge.socket" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munged.log" --seed-file="$work/munge/seed" \
  >"$work/munged.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$work/munge/munge.socket" ] && break; sleep 0.1; done
[ -S "$work/munge/munge.socket" ] || { echo "slurm-test: munged did not start" >&2; exit 1; }

host=$(hostname -s 2>/dev/null || hostname)
port=$(( 20000 + RANDOM % 20000 ))
out="$work/my 'shots' #1 100% \$(id)"
mkdir -p "$work/state" "$work/spool" "$out" "$work/direct"
# The node offers at least the 2 CPUs a task asks for, also on a one-core machine: the
# configuration's count overrides what slurmd finds (config_overrides).
cpus=$(nproc)
[ "$cpus" -ge 2 ] || cpus=2
cat >"$work/slurm.conf" <<CONF
ClusterName=quorvane-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/munge.socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
SlurmdTimeout=30
SlurmdParameters=config_overrides
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=30 State=UP
CONF
export SLURM_CONF="$work/slurm.conf"

slurmctld -D -i -f "$SLURM_CONF" >"$work/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" -N "$host" >"$work/slurmd.out" 2>&1 &
pids+=($!)

ready=""
for _ in $(seq 120); do
  state=$(timeout 5 sinfo -h -n "$host" -o %T 2>/dev/null || true)
  case "$state" in idle*|mix*|alloc*) ready=1; break ;; esac
  sleep 0.5
done
[ -n "$ready" ] || { echo "slurm-test: the node did not come up (state '${state:-}')" >&2; exit 1; }

scene="$work/my \"shot\" #1.gltf"
cp examples/shapes.gltf "$scene"
render_options=(--width 48 --height 32 --elements wpp,normal,velocity)
job=$(timeout 30 "$quorvane" farm slurm "$scene" -o "$out/f.####.exr" -f 1..6 --chunk 2 --submit \
  --time 5 --cpus-per-task 2 "${render_options[@]}" --stats)
echo "slurm-test: submitted job $job"

done_=""
for _ in $(seq 600); do
  if [ -z "$(timeout 5 squeue -h -j "$job" 2>/dev/null || echo pending)" ]; then done_=1; break; fi
  sleep 0.5
done
[ -n "$done_" ] || { echo "slurm-test: the job did not finish in 5 minutes" >&2; exit 1; }
tasks=$(ls "$out"/quorvane-"$job"_*.log 2>/dev/null | wc -l)
[ "$tasks" -eq 3 ] || { echo "slurm-test: expected 3 task logs, found $tasks" >&2; cat "$out"/*.log >&2 || true; exit 1; }
# Each task rendered with one thread per CPU that Slurm granted it.
for log in "$out"/quorvane-"$job"_*.log; do
  grep -q '^quorvane farm: task [0-9]* renders frames .* with 2 render threads$' "$log" ||
    { echo "slurm-test: $(basename "$log") does not say the render used the 2 CPUs granted:" >&2; cat "$log" >&2; exit 1; }
  # The render's own account of each frame: the threads it ran on.
  [ "$(grep -c 'stats: .*; 2 render threads$' "$log")" -eq 2 ] ||
    { echo "slurm-test: $(basename "$log"): the render does not report 2 render threads for each frame:" >&2; cat "$log" >&2; exit 1; }
done

"$quorvane" render "$scene" -o "$work/direct/f.####.exr" -f 1..6 -q "${render_options[@]}"
for f in 1 2 3 4 5 6; do
  name=$(printf 'f.%04d.exr' "$f")
  [ -f "$out/$name" ] || { echo "slurm-test: $name was not written by the job" >&2; cat "$out"/*.log >&2; exit 1; }
  idiff -q -fail 0 -failpercent 0 -warn 0 "$work/direct/$name" "$out/$name" >/dev/null ||
    { echo "slurm-test: $name differs from the frame rendered directly" >&2; exit 1; }
done
job=""
echo "slurm-test: 6 frames in 3 tasks of 2 render threads each, equal to the frames rendered directly"

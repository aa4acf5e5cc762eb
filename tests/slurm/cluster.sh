#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# A one-node Slurm cluster of its own in a temporary folder: munged, slurmctld and slurmd on
# 127.0.0.1, without systemd, on ports of their own. Sourced by the tests:
#   StartCluster DIR   starts it (returns non-zero with the reason in $reason when it cannot)
#   StopCluster        ends what StartCluster started (by the processes' ids)
# After StartCluster, SLURM_CONF points at its configuration for sbatch, squeue and scontrol.

StartCluster() {
  local dir=$1
  reason=
  for program in munged slurmctld slurmd sbatch scontrol sinfo; do
    command -v "$program" >/dev/null || PATH=$PATH:/usr/sbin
    command -v "$program" >/dev/null || { reason="no $program (Debian: slurm-wlm, munge; scripts/setup.sh installs them)"; return 1; }
  done
  [ "$(id -u)" = 0 ] || { reason="slurmd runs jobs as their users: the test needs root"; return 1; }
  mkdir -p "$dir"/{munge,spool/ctld,spool/d,log,run}
  chmod 700 "$dir/munge"
  dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
  chmod 400 "$dir/munge/munge.key"
  local socket=$dir/munge/munge.socket
  munged --key-file="$dir/munge/munge.key" --socket="$socket" --pid-file="$dir/munge/munged.pid" \
    --log-file="$dir/log/munged.log" --seed-file="$dir/munge/seed" -f 2>"$dir/log/munged.err" ||
    { reason="munged did not start: $(tail -1 "$dir/log/munged.err")"; return 1; }
  # Ports of this cluster alone, from the process id.
  local ctld=$((20000 + ($$ % 5000) * 2)) d
  d=$((ctld + 1))
  local cpus memory
  cpus=$(nproc)
  memory=$(awk '/MemTotal/ { print int($2 / 1024 / 2) }' /proc/meminfo)
  cat > "$dir/slurm.conf" <<CONF
ClusterName=kalventotest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld
SlurmdPort=$d
AuthType=auth/munge
CredType=cred/munge
# A requeued job waits for the credentials of its last run to expire: 120 s by default.
AuthInfo=socket=$socket,cred_expire=5
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$dir/spool/ctld
SlurmdSpoolDir=$dir/spool/d
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SchedulerType=sched/builtin
# Requeued tasks start again at the next pass of the scheduler: every 2 s, not 60.
SchedulerParameters=sched_interval=2
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
JobRequeue=1
MaxJobCount=10000
InactiveLimit=0
KillWait=5
MinJobAge=300
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP OverSubscribe=YES
CONF
  printf 'ConstrainCores=no\n' > "$dir/cgroup.conf"
  export SLURM_CONF=$dir/slurm.conf
  slurmctld -i 2>"$dir/log/slurmctld.err" || { reason="slurmctld did not start: $(tail -1 "$dir/log/slurmctld.err")"; return 1; }
  slurmd -N localhost 2>"$dir/log/slurmd.err" || { reason="slurmd did not start: $(tail -1 "$dir/log/slurmd.err")"; return 1; }
  cluster_dir=$dir
  local i
  for i in $(seq 1 60); do
    if sinfo -h -o %T 2>/dev/null | grep -qE '^(idle|mixed|allocated)'; then return 0; fi
    sleep 0.5
  done
  reason="the node did not come up: $(sinfo -h -o '%T %E' 2>&1 | head -1); $(tail -2 "$dir/log/slurmd.log" 2>/dev/null)"
  return 1
}

StopCluster() {
  local dir=${cluster_dir:-}
  [ -n "$dir" ] || return 0
  local file pid
  for file in "$dir/run/slurmd.pid" "$dir/run/slurmctld.pid" "$dir/munge/munged.pid"; do
    pid=$(cat "$file" 2>/dev/null) || continue
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
  done
  sleep 0.5
  for file in "$dir/run/slurmd.pid" "$dir/run/slurmctld.pid" "$dir/munge/munged.pid"; do
    pid=$(cat "$file" 2>/dev/null) || continue
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  done
  cluster_dir=
}

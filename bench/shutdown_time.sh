#!/usr/bin/env bash
# How long Tavimo takes to end after SIGTERM with the samples open and its
# map page loaded, beside the floor measured in the same run: the same
# program ended by SIGKILL, which the kernel ends without running any of it.
# BUSY=N keeps N other processes spinning meanwhile (a busy desktop; 2 cores
# here, so BUSY=4 is two other builds' worth). Needs a display: run under
# xvfb-run. Usage: [BUSY=N] [RUNS=N] bench/shutdown_time.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
runs=${RUNS:-5}
busy=${BUSY:-0}
port=$(( 20000 + RANDOM % 20000 ))
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1

spinners=()
for ((i = 0; i < busy; i++)); do
  (while :; do :; done) &
  spinners+=($!)
done
trap 'kill "${spinners[@]}" 2>/dev/null || true' EXIT

now() { date +%s.%N; }

# Seconds from `signal` until the process has ended.
ended_after() {
  local signal=$1
  TAVIMO_PORT=$port "$build/tavimo" "$root/samples" >/dev/null 2>&1 &
  local pid=$!
  for _ in $(seq 1 300); do
    curl -s -m 1 "http://127.0.0.1:$port/" | grep -q '^\[\[' && break
    sleep 0.1
  done
  sleep 1  # the page has loaded its points
  local start
  start=$(now)
  kill "-$signal" "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$(now) - $start" | bc
}

printf '%-10s %-12s %-12s\n' run SIGTERM_s SIGKILL_s
for ((run = 1; run <= runs; run++)); do
  printf '%-10s %-12.3f %-12.3f\n' "$run" "$(ended_after TERM)" "$(ended_after KILL)"
done

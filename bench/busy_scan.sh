#!/usr/bin/env bash
# The first scan of TREE on a quiet machine and beside two CPU-bound programs
# at nice 0 (started and stopped here), in one run:
# - the command line (`tavimo --no-cache --export csv`), median of RUNS runs,
#   with the scan's threads at niceness 0 (the default) and at 5 and 19 (what
#   they once came to), each beside the quiet time;
# - the window's scan (bench/scan_stall), quiet and busy: its time, the
#   largest GUI-thread gap and the GUI thread's own CPU.
# Usage: bench/busy_scan.sh TREE [RUNS]   (build/ built; the window part needs xvfb-run)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tree=${1:?usage: busy_scan.sh TREE [RUNS]}
runs=${2:-3}
tavimo="$root/build/tavimo"
stall="$root/build/bench/scan_stall"
hogs=()
# The window shows the built-in map, as it does installed.
export TAVIMO_WEB_DIR="$root/build/web" TAVIMO_PORT=0 QTWEBENGINE_DISABLE_SANDBOX=1

start_hogs() {
  for _ in 1 2; do
    nice -n 0 bash -c 'while :; do :; done' &
    hogs+=($!)
  done
  sleep 1
}
stop_hogs() {
  [ ${#hogs[@]} -eq 0 ] || kill "${hogs[@]}" 2>/dev/null || true
  wait "${hogs[@]}" 2>/dev/null || true
  hogs=()
}
trap stop_hogs EXIT

# The median wall time in seconds of `runs` exports with TAVIMO_SCAN_NICENESS=$1.
export_time() {
  local times=()
  for ((i = 0; i < runs; i++)); do
    local start end
    start=$(date +%s.%N)
    TAVIMO_SCAN_NICENESS=$1 "$tavimo" --no-cache --export csv "$tree" > /dev/null
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

photos=$(find "$tree" -type f | wc -l)
echo "$photos files in $tree; $(nproc) cores"
# Warm the page cache: every figure is of a warm tree.
"$tavimo" --no-cache --export csv "$tree" > /dev/null
quiet=$(export_time 0)
echo "command line, quiet: ${quiet} s"
start_hogs
for niceness in 0 5 19; do
  busy=$(export_time "$niceness")
  echo "command line, two busy programs at nice 0, scan niceness $niceness: ${busy} s ($(echo "scale=2; $busy / $quiet" | bc)x quiet)"
done
stop_hogs

if command -v xvfb-run > /dev/null && [ -x "$stall" ]; then
  echo "window, quiet: $(xvfb-run -a -s '-screen 0 1600x900x24' "$stall" "$tree" 2>/dev/null | grep -E '^(idle|scan)' | tr '\n' ' ')"
  start_hogs
  for niceness in 0 5; do
    echo "window, two busy programs, scan niceness $niceness: $(TAVIMO_SCAN_NICENESS=$niceness xvfb-run -a -s '-screen 0 1600x900x24' "$stall" "$tree" 2>/dev/null | grep -E '^(idle|scan)' | tr '\n' ' ')"
  done
  stop_hogs
fi

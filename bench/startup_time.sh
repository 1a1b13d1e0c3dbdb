#!/usr/bin/env bash
# Start-up, from exec, RUNS times each, medians side by side: a bare Qt
# WebEngine window loading an empty page; Tavimo's empty window with the
# built-in map ready; Tavimo on samples/ with its markers drawn; and the
# command line: --version, and --export csv of an empty folder.
# Usage: bench/startup_time.sh [RUNS]   (build/ built; needs xvfb-run)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs=${1:-5}
bench="$root/build/bench/startup_time"
tavimo="$root/build/tavimo"
empty=$(mktemp -d)
trap 'rm -rf "$empty"' EXIT
export QTWEBENGINE_DISABLE_SANDBOX=1 TAVIMO_PORT=0 TAVIMO_WEB_DIR="$root/build/web"

median() { sort -n | sed -n "$(((runs + 1) / 2))p"; }

# The median of `runs` window start-ups in mode "$@".
window_ms() {
  for ((i = 0; i < runs; i++)); do
    TAVIMO_EXEC_NS=$(date +%s%N) "$bench" "$@" 2>/dev/null | sed -n 's/^\(bare\|Tavimo\|empty\)[^:]*: \([0-9]*\) ms after exec/\2/p'
  done | median
}
# The median wall time in milliseconds and the peak RSS in MB of a command.
command_ms() {
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%.0f %.0f\n", $1 * 1000, $2 / 1024}'
  done | sort -n | sed -n "$(((runs + 1) / 2))p"
}

xvfb-run -a -s '-screen 0 1600x900x24' bash -c "$(declare -f median window_ms); runs=$runs; bench=$bench
bare=\$(window_ms --bare)
empty_window=\$(window_ms)
samples=\$(window_ms '$root/samples')
echo \"bare WebEngine window, empty page loaded: \${bare} ms\"
echo \"Tavimo, empty window with the built-in map ready: \${empty_window} ms (\$(echo \"scale=2; \$empty_window / \$bare\" | bc)x bare)\"
echo \"Tavimo on samples/, markers drawn: \${samples} ms (\$(echo \"scale=2; \$samples / \$bare\" | bc)x bare)\""
read -r version_ms version_mb <<< "$(command_ms "$tavimo" --version)"
read -r export_ms export_mb <<< "$(command_ms "$tavimo" --no-cache --export csv "$empty")"
echo "tavimo --version: ${version_ms} ms, ${version_mb} MB; --no-cache --export csv EMPTY: ${export_ms} ms, ${export_mb} MB"

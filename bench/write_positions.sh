#!/usr/bin/env bash
# Time per photo of writing a position to 1,000 camera-like JPEGs, in place
# and into sidecars (each write flushed, read back and checked, then renamed),
# beside a plain copy of the same files (read, write, flush) in the same run.
# Usage: bench/write_positions.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
json="$(mktemp)"
trap 'rm -f "$json"' EXIT
"$build/bench/write_positions" --benchmark_format=json >"$json" 2>/dev/null
python3 - "$json" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
copy = 1000.0 / runs["PlainCopy"]["items_per_second"]
size = runs["PlainCopy"].get("photo_bytes", 0)
print(f"photo size: {size / 1024:.0f} KiB")
print(f"{'plain copy':<22}{copy:8.3f} ms per photo")
for name, label in (("WriteInPlace", "in place (JPEG)"), ("WriteSidecar", "sidecar")):
    per = 1000.0 / runs[name]["items_per_second"]
    print(f"{label:<22}{per:8.3f} ms per photo  {per / copy:5.2f}x the copy")
PY

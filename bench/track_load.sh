#!/usr/bin/env bash
# Track loading against reading the file's bytes in the same run: a
# generated track of POINTS points (default 1,000,000) as GPX, KML and
# GeoJSON; the plain read loop, ReadTrackFile and TrackShape for each, then
# LinesAt at a few zooms on the GPX.
# Usage: bench/track_load.sh [POINTS] [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
points="${1:-1000000}"
build="${2:-$root/build}"
cmake --build "$build" --target track_load -j2 >/dev/null
folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
"$build/bench/track_load" "$folder" "$points"

#!/usr/bin/env bash
# Copies the window tests' screenshots that the AppStream metadata shows into
# packaging/screenshots/, to be published under the homepage's /screenshots/.
# Run after the test command (scripts/test.sh), which takes them.
set -euo pipefail
cd "$(dirname "$0")/.."
artefacts=build/artefacts
declare -A shown=([map.png]=builtin_offline.png [track.png]=builtin_track.png)
for name in "${!shown[@]}"; do
  taken="$artefacts/${shown[$name]}"
  [ -f "$taken" ] || { echo "$taken is missing: run scripts/test.sh first" >&2; exit 1; }
  cp "$taken" "packaging/screenshots/$name"
done

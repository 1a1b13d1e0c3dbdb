#!/usr/bin/env bash
# Fills DIR with COUNT photos (default 1000000, a multiple of 10000) as hard
# links: a tree of 10000 made by make_tree.sh with links, then copies of it
# as links, 10000 photos to a top-level folder. Costs directory entries only.
# Usage: bench/make_million.sh DIR [COUNT]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir=${1:?usage: make_million.sh DIR [COUNT]}
count=${2:-1000000}
(( count % 10000 == 0 && count > 0 )) || { echo "COUNT must be a positive multiple of 10000" >&2; exit 2; }
mkdir -p "$dir"
LINK=1 "$here/make_tree.sh" "$dir/r000" 10000 >/dev/null
for ((i = 1; i < count / 10000; i++)); do
  cp -al "$dir/r000" "$dir/$(printf 'r%03d' "$i")"
done
echo "$count photos in $dir"

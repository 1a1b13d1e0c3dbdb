#!/usr/bin/env bash
# Fills DIR with COUNT photos (default 10000) copied round-robin from the
# bundled samples and, when present, the real camera corpus beside the project,
# 100 to a sub-folder; with LINK=1 as hard links instead of copies. KIND=heic
# takes the HEIC, HEIF and AVIF photos of the format corpus instead, KIND=raw
# its raw files (files cut short or made to break readers left out).
# Usage: [LINK=1] [KIND=jpeg|heic|raw] bench/make_tree.sh DIR [COUNT]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir=${1:?usage: make_tree.sh DIR [COUNT]}
count=${2:-10000}
formats="$root/../shared/corpus-formats"
case "${KIND:-jpeg}" in
  jpeg) mapfile -d '' sources < <(find "$root/samples" "$root/../shared/corpus" -iname '*.jpg' -print0 2>/dev/null | sort -z) ;;
  heic) mapfile -d '' sources < <(find "$formats" \( -iname '*.heic' -o -iname '*.heif' -o -iname '*.avif' \) \
          ! -name '*.cut-*' ! -name '*poc*' ! -name '*Exception*' ! -name 'oom_*' -print0 2>/dev/null | sort -z) ;;
  raw) mapfile -d '' sources < <(find "$formats" \( -iname '*.dng' -o -iname '*.cr2' -o -iname '*.cr3' -o -iname '*.nef' \
         -o -iname '*.arw' -o -iname '*.rw2' -o -iname '*.orf' -o -iname '*.raf' \) \
         ! -name '*.cut-*' ! -name '*poc*' -print0 2>/dev/null | sort -z) ;;
  *) echo "KIND is jpeg, heic or raw" >&2; exit 2 ;;
esac
[ ${#sources[@]} -gt 0 ] || { echo "no ${KIND:-jpeg} sources found" >&2; exit 1; }
mkdir -p "$dir"
for ((i = 0; i < count; i++)); do
  sub="$dir/$(printf '%03d' $((i / 100)))"
  mkdir -p "$sub"
  if [[ ${LINK:-0} == 1 ]]; then
    ln "${sources[i % ${#sources[@]}]}" "$sub/photo-$i.${sources[i % ${#sources[@]}]##*.}"
  else
    cp "${sources[i % ${#sources[@]}]}" "$sub/photo-$i.${sources[i % ${#sources[@]}]##*.}"
  fi
done
echo "$count photos in $dir from ${#sources[@]} sources"

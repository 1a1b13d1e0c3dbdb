#!/usr/bin/env bash
# Builds a fuzzer with clang and runs it for SECONDS (default 600): the EXIF
# reader (read_tags, seeded with the bundled samples and, when present, the
# real camera corpus), the map server (bridge, seeded with fuzz/bridge_seeds),
# or one family of container locators (tiff, heif, png, webp, video), seeded
# with fuzz/format_seeds/FAMILY and, when present, that family's files under
# 256 KiB in ../shared/corpus-formats, or the raw preview search (raw_preview,
# seeded with the format corpus's raw and TIFF files). The files other
# projects' test suites hold that once read wrongly (../shared/corpus-outside)
# seed the reader, the raw preview search and the families they belong to;
# videos there are given whole and libFuzzer keeps their first -max_len bytes.
# The places table's reader is place_index, the borders' and regions' readers
# and the lookups over them area_index, the search of the places by name (a
# text's folding, and the places found in a table) place_search, the date
# taken's taken_time, the
# exports' writers (fed any photos) export, the picture decoders' file device
# and the decode budget's JPEG frame walk picture_device. The XMP reader
# (sidecars and the packets inside photos) is xmp_reader, seeded with a few
# packets written here and the files of ../shared/corpus-xmp (or
# $TAVIMO_XMP_CORPUS_DIR), with the words of fuzz/xmp.dict. The track file
# reader and the shapes drawn from it are track_file, seeded with the small
# GPX, KML and GeoJSON files of fuzz/track_seeds, with the words of
# fuzz/track.dict.
# Usage: fuzz/run.sh [SECONDS] [read_tags|bridge|raw_preview|place_index|area_index|place_search|taken_time|export|picture_device|xmp_reader|track_file|tiff|heif|png|webp|video]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=${1:-600}
target=${2:-read_tags}
build="$root/build-fuzz"
CXX=clang++ cmake -S "$root" -B "$build" -DTAVIMO_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
jobs=${FUZZ_BUILD_JOBS:-$(nproc)}
# Builds the fuzzer $1 and makes its corpus folder $2 in the build folder: $work.
prepare() {
  cmake --build "$build" -j "$jobs" --target "$1"
  work="$build/$2"
  mkdir -p "$work"
}
# Runs the fuzzer $1 for $seconds over $work with inputs of up to $2 bytes;
# further arguments go to libFuzzer.
fuzz() {
  local fuzzer="$1" max_len="$2"
  shift 2
  exec "$build/fuzz/$fuzzer" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 "$@" "$work"
}
case "$target" in
  bridge)
    prepare bridge_request_fuzzer bridge-corpus
    cp -n "$root"/fuzz/bridge_seeds/* "$work/"
    fuzz bridge_request_fuzzer 16384 -timeout=20
    ;;
  read_tags)
    prepare read_tags_fuzzer corpus
    find "$root/samples" "$root/../shared/corpus" -iname '*.jpg' -size -256k -exec cp -n {} "$work/" \; 2>/dev/null || true
    find "$root/../shared/corpus-outside" -type f ! -name '*.md' ! -name '*.tsv' -size -256k \
      -exec sh -c 'cp -n "$1" "$2/outside-$(basename "$1" | tr -c "A-Za-z0-9._-" _)"' _ {} "$work" \; 2>/dev/null || true
    fuzz read_tags_fuzzer 131072
    ;;
  raw_preview)
    prepare raw_preview_fuzzer raw-preview-corpus
    find "$root/../shared/corpus-formats" "$root/../shared/corpus-outside" -size -256k \( -iname '*.dng' -o -iname '*.cr2' -o -iname '*.nef' \
      -o -iname '*.arw' -o -iname '*.rw2' -o -iname '*.orf' -o -iname '*.tif' -o -iname '*.tiff' \) \
      -exec cp -n {} "$work/" \; 2>/dev/null || true
    fuzz raw_preview_fuzzer 131072
    ;;
  picture_device)
    prepare picture_device_fuzzer picture-device-corpus
    find "$root/samples" "$root/../shared/corpus-formats" "$root/../shared/corpus-outside" -size -128k \( -iname '*.jpg' \
      -o -iname '*.png' -o -iname '*.webp' -o -iname '*.tif' -o -iname '*.heic' -o -iname '*.avif' \) \
      -exec cp -n {} "$work/" \; 2>/dev/null || true
    fuzz picture_device_fuzzer 131072
    ;;
  place_index)
    prepare place_index_fuzzer place-index-corpus
    # Seeds: the first lines of the bundled places, when they are built.
    if [ -f "$root/build/web/data/places.tsv" ]; then head -n 40 "$root/build/web/data/places.tsv" > "$work/places-head.tsv"; fi
    fuzz place_index_fuzzer 65536
    ;;
  place_search)
    prepare place_search_fuzzer place-search-corpus
    # Seeds: texts typed (a name, accents, Chinese, blanks, full-width
    # letters), each over the first lines of the bundled places when they
    # are built.
    i=0
    for text in 'Bei' 'S\xc3\xa3o Paulo' 'z\xc3\xbcrich' '\xe5\x8c\x97' '  new  york ' '\xef\xbd\x82\xef\xbd\x85'; do
      { printf "$text"'\n'; head -n 40 "$root/build/web/data/places.tsv" 2>/dev/null || true; } > "$work/seed-$i"
      i=$((i + 1))
    done
    fuzz place_search_fuzzer 65536
    ;;
  area_index)
    prepare area_index_fuzzer area-index-corpus
    # Seeds: a few rings of the bundled borders and land, and regions' lines, when they are built.
    data="$root/build/web/data"
    if [ -f "$data/countries.tsv" ]; then
      grep -m 3 -E '^(CH|LI|MO)'$'\t' "$data/countries.tsv" > "$work/countries.tsv" || true
      head -n 5 "$data/land.tsv" | cut -c1-4000 > "$work/land.tsv"
      head -n 40 "$data/regions.tsv" > "$work/regions.tsv"
    fi
    printf 'A\t0,0 10,0 10,10 0,10\nA\t4,4 6,4 6,6 4,6\nB\t10,0 20,0 20,10\n' > "$work/rings.tsv"
    fuzz area_index_fuzzer 65536
    ;;
  taken_time)
    prepare taken_time_fuzzer taken-time-corpus
    printf '2026:05:01 12:00:00' > "$work/date"
    printf '+08:00' > "$work/offset"
    find "$root/samples" -iname '*.jpg' -size -64k -exec cp -n {} "$work/" \; 2>/dev/null || true
    fuzz taken_time_fuzzer 65536
    ;;
  xmp_reader)
    prepare xmp_reader_fuzzer xmp-reader-corpus
    rdf="<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
    printf '%s' "$rdf<rdf:Description xmlns:exif='http://ns.adobe.com/exif/1.0/' exif:GPSLatitude='40,24.5N' exif:GPSLongitude='3,42,53.2W' exif:GPSAltitude='1200/100' exif:GPSAltitudeRef='1'/></rdf:RDF></x:xmpmeta>" > "$work/attributes.xmp"
    printf '%s' "$rdf<rdf:Description xmlns:exif='http://ns.adobe.com/exif/1.0/' xmlns:xmp='http://ns.adobe.com/xap/1.0/'><exif:GPSLatitude>-22.9519</exif:GPSLatitude><exif:GPSLongitude>114.1577</exif:GPSLongitude><xmp:CreateDate>2023-10-06T22:53:51.724+08:00</xmp:CreateDate></rdf:Description></rdf:RDF></x:xmpmeta>" > "$work/elements.xmp"
    printf '%s' "<!DOCTYPE x [<!ENTITY a 'b'>]>$rdf</rdf:RDF></x:xmpmeta>" > "$work/doctype.xmp"
    corpus_xmp=${TAVIMO_XMP_CORPUS_DIR:-$root/../shared/corpus-xmp}
    i=0
    if [ -d "$corpus_xmp" ]; then
      while IFS= read -r -d '' file; do
        cp -n "$file" "$work/seed-$i-$(basename "$file" | tr -c 'A-Za-z0-9._-' _)"
        i=$((i + 1))
      done < <(find "$corpus_xmp" -type f ! -name '*.md' ! -name '*.tsv' -size -256k -print0)
    fi
    fuzz xmp_reader_fuzzer 131072 -dict="$root/fuzz/xmp.dict"
    ;;
  track_file)
    prepare track_file_fuzzer track-file-corpus
    cp -n "$root"/fuzz/track_seeds/* "$work/"
    fuzz track_file_fuzzer 65536 -dict="$root/fuzz/track.dict"
    ;;
  export)
    prepare export_fuzzer export-corpus
    printf '\x05a.jpg\x00\x10\x27\x20\x1c\x00\x00\x00\x00\x00\x00\x00\x00\xe0\x01' > "$work/photo"
    fuzz export_fuzzer 4096
    ;;
  tiff) patterns=(-iname '*.tif' -o -iname '*.tiff' -o -iname '*.dng' -o -iname '*.cr2' -o -iname '*.nef' \
                  -o -iname '*.arw' -o -iname '*.orf' -o -iname '*.rw2' -o -iname '*.raf' -o -iname '*.jpeg' \
                  -o -iname '*.jpg') ;;
  heif) patterns=(-iname '*.heic' -o -iname '*.heif' -o -iname '*.avif' -o -iname '*.cr3') ;;
  png) patterns=(-iname '*.png') ;;
  webp) patterns=(-iname '*.webp') ;;
  video) patterns=(-iname '*.mp4' -o -iname '*.mov' -o -iname '*.3gp' -o -iname '*.m4v') ;;
  *) echo "unknown fuzz target: $target" >&2; exit 2 ;;
esac
prepare "locate_${target}_fuzzer" "corpus-$target"
if [ -d "$root/fuzz/format_seeds/$target" ]; then cp -n "$root/fuzz/format_seeds/$target"/* "$work/"; fi
# Videos keep their moov anywhere in megabytes of frames: larger files count too.
largest=-256k
[ "$target" = video ] && largest=-4096k
i=0
for corpus in "$root/../shared/corpus-formats" "$root/../shared/corpus-outside"; do
  [ -d "$corpus" ] || continue
  while IFS= read -r -d '' file; do
    cp -n "$file" "$work/seed-$i-$(basename "$file" | tr -c 'A-Za-z0-9._-' _)"
    i=$((i + 1))
  done < <(find "$corpus" -type f \( "${patterns[@]}" \) -size "$largest" -print0)
done
fuzz "locate_${target}_fuzzer" 262144

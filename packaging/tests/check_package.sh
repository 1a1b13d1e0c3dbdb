#!/usr/bin/env bash
# Builds the Debian package into a scratch folder, unpacks it (dpkg-deb -x)
# and checks it as a user's machine would meet it: the files in their places,
# the unpacked program's --version and --export on the samples, lintian with
# no error, and the desktop entry, AppStream metadata and manual page each
# through its validator.
# Usage: check_package.sh BUILD_DIR SAMPLES_DIR VERSION
set -euo pipefail
build=$(realpath "$1") samples=$(realpath "$2") version=$3
for tool in cpack dpkg-deb lintian desktop-file-validate appstreamcli man; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing: scripts/deps.sh test installs it" >&2; exit 1; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack could not build the package"; }
deb="$scratch/out/tavimo_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$scratch/out")"
echo "built $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"
dpkg-deb -f "$deb" Depends | grep -q libqt6webenginecore6-bin || fail "the package does not depend on WebEngine's process"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for file in usr/bin/tavimo usr/share/tavimo/web/index.html usr/share/tavimo/web/data/places.tsv usr/share/tavimo/jq.js \
            usr/share/applications/org.tavimo.tavimo.desktop usr/share/metainfo/org.tavimo.tavimo.metainfo.xml \
            usr/share/man/man1/tavimo.1.gz usr/share/doc/tavimo/copyright usr/share/doc/tavimo/changelog.gz \
            usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/tavimo.png; do
  [ -f "$root/$file" ] || fail "the package has no /$file"
done

# The unpacked program, with nothing of the build or this machine's settings.
said=$("$root/usr/bin/tavimo" --version)
[ "$said" = "tavimo $version" ] || fail "--version says '$said'"
python3 "$(dirname "$0")/installed_program.py" "$root/usr/bin/tavimo" "$samples" ||
  fail "the unpacked program's export is not what it should be"

# Warnings are shown, errors fail.
status=0
findings=$(lintian --fail-on error --display-level ">=warning" "$deb" 2>&1) || status=$?
grep -v "running with root privileges" <<<"$findings" || true
[ "$status" -eq 0 ] || fail "lintian found errors (exit $status)"
desktop-file-validate "$root/usr/share/applications/org.tavimo.tavimo.desktop" || fail "desktop-file-validate"
appstreamcli validate-tree --pedantic --no-net "$root" || fail "appstreamcli validate-tree"
warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/tavimo.1.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man: $warnings"
echo "lintian, desktop-file-validate, appstreamcli and man: no error"

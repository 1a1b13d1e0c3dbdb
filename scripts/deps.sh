#!/usr/bin/env bash
# Installs the Debian packages Tavimo builds and tests with, skipping those
# already present. Usage: scripts/deps.sh [run|test]
set -euo pipefail

build_packages=(cmake g++ make pkg-config nlohmann-json3-dev qt6-base-dev qt6-declarative-dev
                qt6-webengine-dev libcpp-httplib-dev libxcb1-dev libsqlite3-dev fonts-wqy-zenhei
                libheif-dev qt6-image-formats-plugins libexiv2-dev libssl-dev libexpat1-dev
                # lrelease compiles the window's English translation; lupdate checks it is complete.
                qt6-l10n-tools
                # GeoNames' Chinese place names (gettext catalogues), read at build time by Python.
                libgeonames-common python3
                # The Debian package's dependencies: dpkg-shlibdeps, and file, with which CPack finds the binaries.
                dpkg-dev file)
# Openbox frames and maximises the window in the window manager test; the
# package test checks the .deb with lintian, desktop-file-utils, appstream and man-db.
test_packages=(libgtest-dev libbenchmark-dev xvfb xauth exiv2 libimage-exiftool-perl openbox
               lintian desktop-file-utils appstream man-db)

case "${1:-test}" in
  run) wanted=("${build_packages[@]}") ;;
  test) wanted=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=()
# npm fetches jQuery for the map page; any Node.js with npm does.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

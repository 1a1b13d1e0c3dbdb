#!/usr/bin/env bash
# Refreshes the window's English translation from the texts marked in the
# sources: new texts are added (unfinished, to be translated by hand in the
# file), texts gone from the sources are dropped. Usage:
#   scripts/update_translations.sh [TS_FILE]   (default shell/translations/tavimo_en.ts)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
ts="${1:-$root/shell/translations/tavimo_en.ts}"
lupdate="$(command -v lupdate || true)"
[ -x "$lupdate" ] || lupdate=/usr/lib/qt6/bin/lupdate
[ -x "$lupdate" ] || { echo "lupdate not found: install qt6-l10n-tools" >&2; exit 1; }

cd "$root"
"$lupdate" -silent -locations none -no-obsolete -source-language zh_CN -target-language en \
  -extensions cpp,h shell platform -ts "$ts"

#!/usr/bin/env bash
# Refreshes the window's English translation from the texts marked in shell/
# and platform/: new texts are added unfinished (translate them in the file),
# texts gone from the sources are dropped.
#   scripts/update_translations.sh [TS_FILE]   refresh TS_FILE (default shell/translations/tavimo_en.ts)
#   scripts/update_translations.sh --check     refresh a copy and fail when a text has no
#                                              translation or a translation no text
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
lupdate="$(command -v lupdate || true)"
[ -n "$lupdate" ] || lupdate=/usr/lib/qt6/bin/lupdate
[ -x "$lupdate" ] || { echo "lupdate not found: install qt6-l10n-tools" >&2; exit 1; }

# Runs lupdate over the sources into the .ts file $1; further arguments go to lupdate.
refresh() {
  local ts="$1"
  shift
  # Its notes on classes it does not know (those of other headers) say nothing of the texts.
  (cd "$root" && "$lupdate" -silent -locations none -source-language zh_CN -target-language en \
     -extensions cpp,h "$@" shell platform -ts "$ts") 2>/dev/null
}

if [ "${1:-}" = "--check" ]; then
  scratch="$(mktemp -d)"
  trap 'rm -rf "$scratch"' EXIT
  cp "$root/shell/translations/tavimo_en.ts" "$scratch/tavimo_en.ts"
  refresh "$scratch/tavimo_en.ts"
  status=0
  if grep -q 'type="unfinished"' "$scratch/tavimo_en.ts"; then
    echo "Texts without an English translation (add it in shell/translations/tavimo_en.ts):" >&2
    grep -B2 'type="unfinished"' "$scratch/tavimo_en.ts" | grep '<source>' >&2
    status=1
  fi
  if grep -Eq 'type="(vanished|obsolete)"' "$scratch/tavimo_en.ts"; then
    echo "Translations of texts no longer in the sources (run scripts/update_translations.sh):" >&2
    grep -EB2 'type="(vanished|obsolete)"' "$scratch/tavimo_en.ts" | grep '<source>' >&2
    status=1
  fi
  exit "$status"
fi

refresh "${1:-$root/shell/translations/tavimo_en.ts}" -no-obsolete

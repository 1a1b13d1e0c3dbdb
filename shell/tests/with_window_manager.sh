#!/bin/sh
# Runs the command given on a 1920x1080 display of its own, under the
# Openbox window manager, and gives the command's exit status.
# Usage: with_window_manager.sh COMMAND [ARGUMENT...]
set -eu
command -v openbox >/dev/null || { echo "openbox is missing: scripts/deps.sh test installs it" >&2; exit 1; }
exec xvfb-run -a -s "-screen 0 1920x1080x24" sh -c '
  openbox --sm-disable >/dev/null 2>&1 &
  manager=$!
  trap "kill $manager 2>/dev/null" EXIT
  "$@"
' with_window_manager "$@"

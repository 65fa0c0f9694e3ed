#!/usr/bin/env bash
# Double-click wrapper: creates openOMSI's telemetry file.
# Runs TELEMETRIE from this folder, keeps its exit code, and waits for a
# key so that the window stays readable.

# Started from a file manager there is no terminal to read or write: open one.
if [ ! -t 0 ] && [ ! -t 1 ] && [ -z "${NORVALE_WRAPPER_IN_TERMINAL:-}" ] &&
  [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && command -v x-terminal-emulator >/dev/null 2>&1; then
  export NORVALE_WRAPPER_IN_TERMINAL=1
  exec x-terminal-emulator -e "$0" "$@"
fi

here=$(cd "$(dirname "$0")" && pwd) || exit 1
cd "$here" || exit 1
"$here/TELEMETRIE"
code=$?
echo
read -r -s -n 1 -p "Appuyez sur une touche pour continuer..." _
echo
exit "$code"

#!/bin/sh
# Runs a Windows program under Wine: `wine-run.sh WINE PROGRAM [ARGUMENTS...]`.
# The Wine prefix comes from WINEPREFIX (the test fixture makes a fresh one),
# and the X display from the file `display` in it when the fixture started one;
# Wine's own diagnostics stay off unless WINEDEBUG asks for them.
wine="$1"
shift
WINEDEBUG="${WINEDEBUG:--all}"
export WINEDEBUG
if [ -n "${WINEPREFIX:-}" ] && [ -s "$WINEPREFIX/display" ]; then
  DISPLAY="$(cat "$WINEPREFIX/display")"
  export DISPLAY
fi
exec "$wine" "$@"

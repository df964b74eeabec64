#!/bin/sh
# Runs a Windows program under Wine: `wine-run.sh WINE PROGRAM [ARGUMENTS...]`.
# The Wine prefix comes from WINEPREFIX (the test fixture makes a fresh one);
# Wine's own diagnostics stay off unless WINEDEBUG asks for them.
wine="$1"
shift
WINEDEBUG="${WINEDEBUG:--all}"
export WINEDEBUG
exec "$wine" "$@"

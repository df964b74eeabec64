#!/bin/sh
# Makes or removes the Wine prefix that the Windows test programs run in:
#   wine-prefix.sh create|remove WINE PREFIX
# `create` starts from an empty folder, so every run sees a fresh Windows
# installation, and says how long Wine took to set it up.
set -eu
action="$1"
wine="$2"
prefix="$3"
wineserver="$(dirname "$wine")/wineserver"

WINEPREFIX="$prefix"
WINEDEBUG=-all
# No .NET or HTML engine: the test programs need neither, and their installers
# would otherwise be offered while the prefix is made.
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES

case "$action" in
  create)
    rm -rf "$prefix"
    mkdir -p "$prefix"
    start=$(date +%s%N)
    "$wine" wineboot --init >/dev/null 2>&1
    "$wineserver" -w
    end=$(date +%s%N)
    ms=$(((end - start) / 1000000))
    echo "Wine prefix $prefix ready in $((ms / 1000)).$(printf '%03d' $((ms % 1000))) s"
    ;;
  remove)
    # Ends the Wine server of this prefix only, then drops the prefix.
    [ -d "$prefix" ] && "$wineserver" -k 2>/dev/null || true
    rm -rf "$prefix"
    ;;
  *)
    echo "usage: wine-prefix.sh create|remove WINE PREFIX" >&2
    exit 2
    ;;
esac

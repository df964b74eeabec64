#!/bin/sh
# Makes or removes the Wine prefix that the Windows test programs run in:
#   wine-prefix.sh create|remove WINE PREFIX
# `create` starts from an empty folder, so every run sees a fresh Windows
# installation, and says how long Wine took to set it up. The programs open
# windows: `create` also starts a virtual X display of their own (Xvfb) on a
# free display number, which it keeps in PREFIX/display for cmake/wine-run.sh,
# and `remove` stops it again.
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

stop_display() {
  if [ -f "$prefix/xvfb.pid" ]; then
    kill "$(cat "$prefix/xvfb.pid")" 2>/dev/null || true
    rm -f "$prefix/xvfb.pid"
  fi
}

case "$action" in
  create)
    [ -d "$prefix" ] && { "$wineserver" -k 2>/dev/null || true; stop_display; }
    rm -rf "$prefix"
    mkdir -p "$prefix"
    # Xvfb writes the display number it took once it is ready; it runs detached
    # from the test's output, so that the test ends while it goes on.
    : >"$prefix/display.new"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$prefix/display.new" \
      >"$prefix/xvfb.log" 2>&1 </dev/null &
    echo $! >"$prefix/xvfb.pid"
    tries=0
    while [ ! -s "$prefix/display.new" ]; do
      tries=$((tries + 1))
      if [ "$tries" -gt 200 ] || ! kill -0 "$(cat "$prefix/xvfb.pid")" 2>/dev/null; then
        echo "Xvfb did not start:" >&2
        cat "$prefix/xvfb.log" >&2
        stop_display
        exit 1
      fi
      sleep 0.05
    done
    echo ":$(head -n 1 "$prefix/display.new")" >"$prefix/display"
    rm -f "$prefix/display.new"
    DISPLAY="$(cat "$prefix/display")"
    export DISPLAY
    start=$(date +%s%N)
    "$wine" wineboot --init >/dev/null 2>&1
    "$wineserver" -w
    end=$(date +%s%N)
    ms=$(((end - start) / 1000000))
    echo "Wine prefix $prefix ready in $((ms / 1000)).$(printf '%03d' $((ms % 1000))) s (display $DISPLAY)"
    ;;
  remove)
    # Ends the Wine server of this prefix only and its display, then drops the prefix.
    [ -d "$prefix" ] && "$wineserver" -k 2>/dev/null || true
    stop_display
    rm -rf "$prefix"
    ;;
  *)
    echo "usage: wine-prefix.sh create|remove WINE PREFIX" >&2
    exit 2
    ;;
esac

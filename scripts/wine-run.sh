#!/usr/bin/env bash
# Runs a Windows program under Wine for tests: a project-local 64-bit prefix,
# made quietly on first use; Wine's own diagnostics off; no debugger, so a
# crash ends the program with a non-zero status.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export WINEPREFIX=${OSTREL_WINEPREFIX:-$here/../.wine}
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
unset DISPLAY WAYLAND_DISPLAY

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
export WINELOADER=$wine

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$wine" wineboot -i </dev/null >/dev/null 2>&1 || true
      wineserver=$(dirname "$wine")/wineserver
      [ -x "$wineserver" ] || wineserver=wineserver
      "$wineserver" -w </dev/null >/dev/null 2>&1 || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi

exec "$wine" "$@"

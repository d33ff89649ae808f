#!/usr/bin/env bash
# Runs a Windows program under Wine for tests: a project-local 64-bit prefix,
# made quietly on first use; Wine's own diagnostics off (OSTREL_WINEDEBUG, in
# WINEDEBUG's syntax, turns channels back on, e.g. "err+all"); no debugger, so
# a crash ends the program with a non-zero status.
#
#   wine-run.sh PROGRAM.exe ARGS...   run one program
#   wine-run.sh --session-start       start a quiet Wine session (see below)
#   wine-run.sh --session-stop        end it
#
# The first program of a Wine session starts Wine's own services, and they
# inherit that program's standard output and error until the session ends, so
# whoever reads those streams waits for them. A session started here runs the
# services with their streams on /dev/null and keeps them up for a while after
# the last program, so test programs' streams are theirs alone.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export WINEPREFIX=${OSTREL_WINEPREFIX:-$here/../.wine}
export WINEARCH=win64
export WINEDEBUG=${OSTREL_WINEDEBUG:--all}
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
unset DISPLAY WAYLAND_DISPLAY

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
export WINELOADER=$wine
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

# Wine 8 as Debian builds it has no preloader: its loader is a fixed-address
# program whose heap Linux puts at a random page up to 1 GiB above it. When
# that heap covers 0x7ffe0000, where Wine maps the shared user data page, Wine
# exits with status 1 before the program starts, saying why only on its error
# channel ("failed to map the shared user data"): about one start in 7,000
# here (scripts/probe-restart.sh). So Wine runs with address randomisation
# off, which keeps that heap right after the loader, wherever the system lets
# a process ask for it (a container's seccomp filter may not).
run_wine=("$wine")
if setarch "$(uname -m)" --addr-no-randomize true 2>/dev/null; then
  run_wine=(setarch "$(uname -m)" --addr-no-randomize "$wine")
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "${run_wine[@]}" wineboot -i </dev/null >/dev/null 2>&1 || true
      "$wineserver" -w </dev/null >/dev/null 2>&1 || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi

# Seconds the session outlives its last program.
session_linger=${OSTREL_WINE_LINGER:-300}

case "${1:-}" in
  --session-start)
    "$wineserver" -p"$session_linger" </dev/null >/dev/null 2>&1 || true
    "${run_wine[@]}" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
    exit 0
    ;;
  --session-stop)
    "$wineserver" -k </dev/null >/dev/null 2>&1 || true
    exit 0
    ;;
esac

exec "${run_wine[@]}" "$@"

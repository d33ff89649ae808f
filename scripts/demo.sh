#!/usr/bin/env bash
# Builds the Windows host and runs one real session against it under Wine,
# the way a browser would: an allowed origin as the first argument, frames on
# standard input. Prints each request and response. Scratch files go to
# .scratch/demo; nothing is left running.
#
# With --linux: builds the Linux host (release preset) instead and runs the
# same session against it, with a gnome-keyring-daemon on a private session
# bus that the demo starts first and stops at the end; scratch files go to
# .scratch/demo-linux.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

case "${1:-}" in
  "") ;;
  --linux) ;;
  *) echo "usage: $0 [--linux]" >&2; exit 2 ;;
esac

bash scripts/setup.sh

if [ "${1:-}" = --linux ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target native-host
  exec python3 e2e/demo_session.py --linux build/release/native-host .scratch/demo-linux
fi

cmake --preset windows >/dev/null
cmake --build --preset windows --target native-host e2e_echo

export OSTREL_WINEPREFIX=${OSTREL_WINEPREFIX:-$PWD/.wine}
# Stop Wine's server afterwards only when this demo is the one that starts it.
mkdir -p "$OSTREL_WINEPREFIX"
server_socket() {
  printf '/tmp/.wine-%s/server-%x-%x/socket' "$(id -u)" \
    "$(stat -c %d "$OSTREL_WINEPREFIX")" "$(stat -c %i "$OSTREL_WINEPREFIX")"
}
server_was_running=no
[ -S "$(server_socket)" ] && server_was_running=yes
stop_server() {
  if [ "$server_was_running" = no ]; then
    WINEPREFIX=$OSTREL_WINEPREFIX wineserver -k >/dev/null 2>&1 || true
  fi
}
trap stop_server EXIT

python3 e2e/demo_session.py build/windows/native-host.exe .scratch/demo

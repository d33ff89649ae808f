#!/usr/bin/env bash
# Builds the Windows host and runs one real session against it under Wine,
# the way a browser would: an allowed origin as the first argument, frames on
# standard input. Prints each request and response. Scratch files go to
# .scratch/demo; nothing is left running.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh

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

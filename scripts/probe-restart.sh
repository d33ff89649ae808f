#!/usr/bin/env bash
# Probe: kill a host mid-save, start a fresh one at once, and check that the
# fresh one answers. Too slow for the test command (about a second a round);
# run it by hand after building the windows preset:
#
#   bash scripts/probe-restart.sh [ROUNDS]    (default 200)
#
# Prints every round whose fresh host did not answer, then the counts
# (answered, other frames, silent exits told apart into Wine's own start-up
# failures and the rest, partial frames, hangs). Exits 1 on any silent,
# partial or hung round. See e2e/restart_probe.py.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${OSTREL_BUILD_DIR:-$here/../build/windows}
for program in native-host.exe e2e_echo.exe; do
  if [ ! -f "$build/$program" ]; then
    echo "missing $build/$program: cmake --preset windows && cmake --build --preset windows" >&2
    exit 2
  fi
done
exec python3 "$here/../e2e/restart_probe.py" "${1:-200}" "$build"

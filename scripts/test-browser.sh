#!/usr/bin/env bash
# Runs the real-browser tests alone: Debian's Chromium (headless) with test
# extensions calling, through the extension client, the Windows host under
# Wine and the Linux host (with a gnome-keyring the tests start on a private
# session bus): the example extension (e2e/browser/extension), the
# documentation's code examples, two pages writing one slot at once, the
# relay; and, under Wine only, a new extension registered through
# scripts/dev-host.sh. Builds what they need first: the host's Windows
# executable, the Linux host and installer (debug preset, with the
# sanitizers) and the client. Ends with the test runner's summary; a few
# minutes in all, mostly Wine and browser start-up.
# Before those: Firefox ESR (headless) with a temporary add-on calling the
# Linux host, and the Windows host under Wine registered through
# scripts/dev-host.sh, through the client, from its background script, its
# pages and, through the relay, a content script; and the documentation's
# code examples, docs/protocol.md's Firefox example installed with
# ostrel-install (e2e/browser/firefox). `bash scripts/test-browser.sh
# firefox` runs that part alone.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh

cmake --preset windows >/dev/null
cmake --build --preset windows --target native-host >/dev/null
cmake --preset debug >/dev/null
cmake --build --preset debug --target native-host ostrel-install >/dev/null
npm --prefix clients/extension run --silent build

# Firefox ESR with a temporary add-on against the Linux host (release) with a
# private gnome-keyring, then the Windows host: e2e/browser/firefox.
cmake --preset release >/dev/null && cmake --build --preset release --target native-host ostrel-install >/dev/null
(cd e2e/browser/firefox && node --test --test-concurrency=1 tests/)
[ "${1:-}" != firefox ] || exit 0

cd e2e/browser
exec node --test --test-concurrency=1 tests/

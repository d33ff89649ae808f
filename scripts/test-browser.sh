#!/usr/bin/env bash
# Runs the real-browser tests alone: Debian's Chromium (headless) with the
# test extension (e2e/browser/extension) calling the Windows host under Wine
# through the extension client. Builds what they need first: the host's
# Windows executable and the client. Ends with the test runner's summary.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh

cmake --preset windows >/dev/null
cmake --build --preset windows --target native-host >/dev/null
npm --prefix clients/extension run --silent build

cd e2e/browser
exec node --test --test-concurrency=1 tests/

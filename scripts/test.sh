#!/usr/bin/env bash
# Builds every configuration and runs all tests: native with sanitizers,
# native at -O2 with the benchmarks (built, not run), both with the Linux
# host's tests against a real keyring daemon they start themselves, the
# libFuzzer targets from their seed corpora, the Windows build under Wine
# (with the release tests), the release made twice and compared, the
# extension client's unit tests, the real-browser tests and the style tools
# (scripts/lint.sh).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh

for preset in debug release fuzz windows; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

status=0
for preset in debug release fuzz windows; do
  echo "== tests: $preset"
  ctest --preset "$preset" -j2 || status=1
done

# The first of the two releases from the Windows build above and the Linux
# build its release tests made (build/windows/linux), the second from a clean
# clone.
echo "== release: made twice, the second from a clean clone of HEAD, the same bytes"
bash scripts/check-reproducible.sh --first-from build/windows || status=1

echo "== tests: extension client"
npm --prefix clients/extension test --silent || status=1
echo "== tests: browser"
bash scripts/test-browser.sh || status=1
echo "== lint"; bash scripts/lint.sh --self-test && bash scripts/lint.sh || status=1
exit $status

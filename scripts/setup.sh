#!/usr/bin/env bash
# Installs what the build, the tests, the fuzzers and the benchmarks need on a
# Debian 12 machine (run as root). Idempotent: when everything is present it
# only checks and returns.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev rapidjson-dev valgrind python3 openssl osslsigncode
  python3-pefile python3-jsonschema
  clang-format clang-tidy shellcheck
  chromium
  # Firefox ESR for the Firefox browser tests (e2e/browser/firefox).
  firefox-esr
  # The Linux store's build and its tests against a real Secret Service.
  libsecret-1-dev gnome-keyring libsecret-tools dbus-daemon libglib2.0-bin python3-dbus
  # What Debian's own Node.js loads from /usr/share/nodejs, for the second
  # Node.js that scripts/check-reproducible.sh packs the client with.
  node-cjs-module-lexer node-acorn node-undici
)
# Node.js and npm for the extension client and the browser tests; a newer
# Node.js already on the machine is kept.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages of the extension client and the browser tests, exactly as
# their lockfiles say; again only when a lockfile changed since the last run.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
for dir in clients/extension e2e/browser e2e/browser/firefox; do
  [ -f "$root/$dir/package-lock.json" ] || continue
  stamp=$root/$dir/node_modules/.ostrel-lockfile
  if ! cmp -s "$root/$dir/package-lock.json" "$stamp"; then
    echo "setup: npm ci in $dir"
    npm --prefix "$root/$dir" ci --no-audit --no-fund --loglevel=error >/dev/null
    cp "$root/$dir/package-lock.json" "$stamp"
  fi
done

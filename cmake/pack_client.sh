#!/usr/bin/env bash
# Builds and packs the extension client for the release:
#
#   bash cmake/pack_client.sh OUT_DIR
#
# writes OUT_DIR/ostrel-extension-client-<version>.tgz, with the project's
# LICENSE in it. The client is built and packed in a copy whose files all
# have the same modes (npm pack keeps a source file's mode, and a checkout's
# modes follow its umask); its node_modules is the checkout's, which
# scripts/setup.sh filled from the lockfile. The tarball's gzip stream is
# then written again by cmake/repack_tgz.py, so its bytes do not depend on
# the Node.js on PATH (scripts/check-reproducible.sh packs with two).
set -euo pipefail

fail() { echo "pack_client.sh: $*" >&2; exit 1; }

(($# == 1)) || fail "usage: bash cmake/pack_client.sh OUT_DIR"
out=$(cd "$1" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ -d "$root/clients/extension/node_modules" ] || fail "no node_modules in clients/extension (bash scripts/setup.sh)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tar -C "$root/clients" --exclude=extension/node_modules --exclude=extension/dist \
  --mode='a+rX,u+w,go-w' -cf - extension | tar -C "$work" -xf -
install -m 0644 "$root/LICENSE" "$work/extension/LICENSE"
ln -s "$root/clients/extension/node_modules" "$work/extension/node_modules"
npm --prefix "$work/extension" run --silent build
tgz=$(cd "$work/extension" && npm pack --silent --pack-destination "$work")
python3 "$root/cmake/repack_tgz.py" "$work/$tgz" "$out/$tgz"

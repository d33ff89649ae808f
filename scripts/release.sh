#!/usr/bin/env bash
# Makes the release folder from the commit checked out:
#
#   bash scripts/release.sh OUT_DIR
#
# OUT_DIR (new or empty) receives
#   ostrel-native-host-<version>-win64.zip   both programs, install-native.ps1,
#                                            INSTALL.txt and the client package
#   native-host.exe, ostrel-install.exe      the same programs, to check or scan
#   ostrel-extension-client-<version>.tgz    the extension client (npm pack)
#   ostrel-native-host-<version>.spdx.json   the bill of materials (SPDX 2.3)
#   SHA256SUMS                               the SHA-256 of every file above
# and, when OSTREL_SIGN_PFX names a certificate (see scripts/sign.sh), the
# programs and install-native.ps1 carry Authenticode signatures, inside the
# zip too, and SHA256SUMS.p7s signs SHA256SUMS.
#
# Unsigned, the folder is the same byte for byte from every clean build of a
# commit (scripts/check-reproducible.sh shows it): every time in it is the
# commit's (SOURCE_DATE_EPOCH), and the programs carry no path or link time.
# The build happens in a new temporary folder, or in OSTREL_RELEASE_BUILD_DIR
# when set (a folder of an earlier build is reused as it is). Uncommitted
# changes are built, with a warning: such a release cannot be rebuilt.
set -euo pipefail

fail() { echo "release.sh: $*" >&2; exit 1; }

(($# == 1)) || fail "usage: bash scripts/release.sh OUT_DIR"
out=$1
if [ -e "$out" ] && [ -n "$(ls -A "$out")" ]; then
  fail "$out is not empty"
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bash "$root/scripts/setup.sh"

export LC_ALL=C TZ=UTC
umask 022
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct) ||
    fail "not a git checkout: set SOURCE_DATE_EPOCH to the sources' time"
fi
export SOURCE_DATE_EPOCH
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  echo "release.sh: warning: uncommitted changes are in this release; it cannot be rebuilt from a commit" >&2
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=${OSTREL_RELEASE_BUILD_DIR:-$work/build}
stage=$work/stage
mkdir -p "$stage"

echo "== the Windows programs"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset package -S "$root" -B "$build" >/dev/null
fi
cmake --build "$build" --target package-zip
field() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$build/release.json" "$1"; }
built_from=$(field source_dir)
[ "$(cd "$built_from" 2>/dev/null && pwd -P)" = "$(cd "$root" && pwd -P)" ] ||
  fail "$build is a build of $built_from, not of $root"
zip=$(field zip)
sbom=$(field sbom_name)
python3 -m zipfile -e "$zip" "$stage"

echo "== the extension client package"
# Built and packed in a copy whose files all have the same modes (npm pack
# keeps a source file's mode, and a checkout's modes follow its umask); its
# node_modules is the checkout's, which scripts/setup.sh filled from the lockfile.
tar -C "$root/clients" --exclude=extension/node_modules --exclude=extension/dist \
  --mode='a+rX,u+w,go-w' -cf - extension | tar -C "$work" -xf -
ln -s "$root/clients/extension/node_modules" "$work/extension/node_modules"
npm --prefix "$work/extension" run --silent build
(cd "$work/extension" && npm pack --silent --pack-destination "$stage" >/dev/null)

if [ -n "${OSTREL_SIGN_PFX:-}" ]; then
  echo "== signing"
  bash "$root/scripts/sign.sh" "$stage"/*.exe "$stage"/*.ps1
fi

echo "== the release folder"
python3 "$root/cmake/zip_files.py" "$out/$(basename "$zip")" "$SOURCE_DATE_EPOCH" "$stage"/*
cp "$stage"/*.exe "$stage"/*.tgz "$out"
python3 "$root/cmake/sbom.py" "$build" "$out/$sbom"
(cd "$out" && sha256sum -- *) >"$work/SHA256SUMS"
mv "$work/SHA256SUMS" "$out/SHA256SUMS"
[ -z "${OSTREL_SIGN_PFX:-}" ] || bash "$root/scripts/sign.sh" "$out/SHA256SUMS"
chmod 0644 "$out"/*
cat "$out/SHA256SUMS"

#!/usr/bin/env bash
# Makes the release folder from the commit checked out:
#
#   bash scripts/release.sh [--allow-uncommitted] OUT_DIR
#
# OUT_DIR (new or empty) receives
#   ostrel-native-host-<version>-win64.zip   both programs, install-native.ps1,
#                                            INSTALL.txt, LICENSE,
#                                            THIRD_PARTY_NOTICES.txt and the
#                                            client package
#   native-host.exe, ostrel-install.exe      the same programs, to check or scan
#   ostrel-native-host-<version>-linux-x86_64.tar.gz
#                                            the Linux programs (native-host,
#                                            ostrel-install), INSTALL.txt,
#                                            LICENSE and
#                                            THIRD_PARTY_NOTICES.txt in one
#                                            folder of the same name
#   ostrel-extension-client-<version>.tgz    the extension client (npm pack)
#   LICENSE, THIRD_PARTY_NOTICES.txt         the project's licence and the
#                                            notices of what is linked in
#   ostrel-native-host-<version>.spdx.json   the bill of materials (SPDX 2.3)
#   ostrel-native-host-<version>.cdx.json    the same (CycloneDX 1.5)
#   ostrel-native-host-<version>.buildinfo.json
#                                            the commit and the tools' versions
#   SHA256SUMS                               the SHA-256 of every file above
# and, when OSTREL_SIGN_PFX names a certificate (see scripts/sign.sh), the
# programs and install-native.ps1 carry Authenticode signatures, inside the
# zip too, and SHA256SUMS.p7s signs SHA256SUMS.
#
# Unsigned, the folder is the same byte for byte from every clean build of a
# commit (scripts/check-reproducible.sh shows it): every time in it is the
# commit's (SOURCE_DATE_EPOCH), the programs carry no path or link time, and
# the client package's bytes depend on its sources alone. The builds happen
# in new temporary folders, or in OSTREL_RELEASE_BUILD_DIR (the Windows
# programs, preset package) and OSTREL_RELEASE_LINUX_BUILD_DIR (the Linux
# ones, preset linux) when set (a folder of an earlier build is configured
# again and reused). A tree with uncommitted changes or files git does not
# know of (the client's copy would take them in) is refused, since such a
# release cannot be rebuilt from a commit, unless --allow-uncommitted is
# given; the build information then says so.
#
# The signing password and certificate are taken out of the environment at
# the start: the build (CMake, Ninja, the compilers, npm, tsc) never sees
# them; only scripts/sign.sh gets them, after everything is built.
set -euo pipefail

fail() { echo "release.sh: $*" >&2; exit 1; }

allow_uncommitted=0
if (($# == 2)) && [ "$1" = --allow-uncommitted ]; then
  allow_uncommitted=1
  shift
fi
(($# == 1)) || fail "usage: bash scripts/release.sh [--allow-uncommitted] OUT_DIR"
out=$1
sign_pfx=${OSTREL_SIGN_PFX:-}
sign_password=${OSTREL_SIGN_PASSWORD:-}
unset OSTREL_SIGN_PFX OSTREL_SIGN_PASSWORD
sign() { OSTREL_SIGN_PFX=$sign_pfx OSTREL_SIGN_PASSWORD=$sign_password bash "$root/scripts/sign.sh" "$@"; }
if [ -e "$out" ] && [ -n "$(ls -A "$out")" ]; then
  fail "$out is not empty"
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if [ -n "$(git -C "$root" status --porcelain 2>/dev/null)" ]; then
  ((allow_uncommitted)) ||
    fail "the tree has uncommitted changes or untracked files, so this release could not be rebuilt from a commit (commit or remove them, or pass --allow-uncommitted)"
  echo "release.sh: warning: uncommitted changes are in this release; it cannot be rebuilt from a commit" >&2
fi

bash "$root/scripts/setup.sh"

export LC_ALL=C TZ=UTC
umask 022
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct) ||
    fail "not a git checkout: set SOURCE_DATE_EPOCH to the sources' time"
fi
export SOURCE_DATE_EPOCH

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
# The Linux build may still run when the script ends early: wait for it.
trap 'wait; rm -rf "$work"' EXIT
build=${OSTREL_RELEASE_BUILD_DIR:-$work/build}
linux_build=${OSTREL_RELEASE_LINUX_BUILD_DIR:-$work/linux-build}
stage=$work/stage
mkdir -p "$stage"

# configure PRESET DIR: a new folder from the preset; a reused one is
# configured again, since the time (SOURCE_DATE_EPOCH) is read when CMake
# configures. The python3 it found then is looked for again only when it is
# gone: the release tests put a wrapper of their own first on PATH, and a
# folder they configured names it after they end.
configure() {
  if [ -f "$2/CMakeCache.txt" ]; then
    local python
    python=$(sed -n 's/^OSTREL_PYTHON:FILEPATH=//p' "$2/CMakeCache.txt")
    if [ -x "$python" ]; then
      cmake -S "$root" -B "$2" >/dev/null
    else
      cmake -S "$root" -B "$2" -U OSTREL_PYTHON >/dev/null
    fi
  else
    cmake --preset "$1" -S "$root" -B "$2" >/dev/null
  fi
}

# The Linux programs are built meanwhile, since the Windows build does not
# keep every core busy (its configure step and its links run alone); the
# Linux build's output is shown once the Windows build is done.
(
  configure linux "$linux_build"
  cmake --build "$linux_build" --target package-tgz
) >"$work/linux-build.log" 2>&1 &
linux_job=$!

echo "== the Windows programs"
configure package "$build"
cmake --build "$build" --target package-zip
field() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$1/release.json" "$2"; }
built_from() {
  local from
  from=$(field "$1" source_dir)
  [ "$(cd "$from" 2>/dev/null && pwd -P)" = "$(cd "$root" && pwd -P)" ] ||
    fail "$1 is a build of $from, not of $root"
}
built_from "$build"
zip=$(field "$build" zip)
sbom=$(field "$build" sbom_name)
python3 -m zipfile -e "$zip" "$stage"

echo "== the Linux programs"
linux_status=0
wait "$linux_job" || linux_status=$?
cat "$work/linux-build.log"
((linux_status == 0)) || fail "the Linux build failed"
built_from "$linux_build"
tarball=$(field "$linux_build" tarball)

echo "== the extension client package"
bash "$root/cmake/pack_client.sh" "$stage"

if [ -n "$sign_pfx" ]; then
  echo "== signing"
  sign "$stage"/*.exe "$stage"/*.ps1
fi

echo "== the release folder"
python3 "$root/cmake/zip_files.py" "$out/$(basename "$zip")" "$SOURCE_DATE_EPOCH" "$stage"/*
cp "$stage"/*.exe "$stage"/*.tgz "$stage/LICENSE" "$stage/THIRD_PARTY_NOTICES.txt" "$tarball" "$out"
python3 "$root/cmake/sbom.py" "$build" "$out" --build "$linux_build" "$out"/*
python3 "$root/cmake/build_info.py" "$build" --build "$linux_build" "$out/${sbom%.spdx.json}.buildinfo.json"
(cd "$out" && sha256sum -- *) >"$work/SHA256SUMS"
mv "$work/SHA256SUMS" "$out/SHA256SUMS"
[ -z "$sign_pfx" ] || sign "$out/SHA256SUMS"
chmod 0644 "$out"/*
cat "$out/SHA256SUMS"

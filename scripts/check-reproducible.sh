#!/usr/bin/env bash
# Checks that a commit's release is reproducible: makes it twice with
# scripts/release.sh, from two fresh clones of the commit in folders of
# different depth, one after the other, the second checked out with
# core.autocrlf=true (as a clone on Windows is) under another umask, and
# compares the two release folders file by file: the Windows zip and
# programs, the Linux tarball (when it differs, the files in it that differ
# are named), the client package, the bills of materials and the rest. Then
# packs the client of the first release's tree once more with a second
# Node.js, Debian 12's own (unpacked into a throwaway folder from the package
# apt-get downloads), and compares the tarball with the release's: its bytes
# must not depend on the Node.js that packs it.
#
#   bash scripts/check-reproducible.sh [COMMIT]     (default: HEAD)
#   bash scripts/check-reproducible.sh --first-from BUILD_DIR
#
# With --first-from, the first release is made in this checkout instead,
# which must be clean and at HEAD, from the build folders it already has:
# BUILD_DIR (a windows or package preset build) for the Windows programs and
# BUILD_DIR/linux (what the windows preset's release tests build) for the
# Linux ones. Such a release holds the same bytes as one from a fresh clone,
# which is what the comparison then shows, and it saves building everything
# twice after a full test run (scripts/test.sh).
#
# Prints the SHA256SUMS both releases agree on; when anything differs, names
# what differs and exits 1. Only committed files take part.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
first_from=''
if (($# == 2)) && [ "$1" = --first-from ]; then
  first_from=$(cd "$2" && pwd)
  set --
fi
commit=$(git -C "$root" rev-parse --verify "${1:-HEAD}^{commit}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

release() {  # release CLONE_DIR OUT_DIR [GIT_CLONE_OPTION...]
  local clone=$1 out=$2
  shift 2
  git clone --quiet --no-checkout "$@" "$root" "$clone"
  git -C "$clone" checkout --quiet --detach "$commit"
  bash "$clone/scripts/release.sh" "$out" >"$work/$(basename "$out").log" 2>&1 || {
    cat "$work/$(basename "$out").log" >&2
    echo "check-reproducible: the release in $clone failed" >&2
    exit 1
  }
}

if [ -n "$first_from" ]; then
  # release.sh refuses a tree with changes; HEAD must be the commit compared.
  [ "$(git -C "$root" rev-parse HEAD)" = "$commit" ] || { echo "check-reproducible: --first-from needs HEAD checked out" >&2; exit 2; }
  echo "== release of $commit, from this checkout's builds in $first_from"
  OSTREL_RELEASE_BUILD_DIR=$first_from OSTREL_RELEASE_LINUX_BUILD_DIR=$first_from/linux \
    bash "$root/scripts/release.sh" "$work/out-a" >"$work/out-a.log" 2>&1 || {
    cat "$work/out-a.log" >&2
    echo "check-reproducible: the release from this checkout's builds failed" >&2
    exit 1
  }
  first_tree=$root
else
  echo "== release of $commit, first clone"
  release "$work/a" "$work/out-a"
  first_tree=$work/a
fi
echo "== second clone, with core.autocrlf=true"
(umask 077 && release "$work/second/clone/in/a/deeper/folder" "$work/out-b" --config core.autocrlf=true)

status=0
if ! diff <(cd "$work/out-a" && ls) <(cd "$work/out-b" && ls) >/dev/null; then
  echo "check-reproducible: the two releases hold different files" >&2
  status=1
fi
for file in "$work/out-a"/*; do
  name=$(basename "$file")
  if ! cmp -s "$file" "$work/out-b/$name"; then
    echo "check-reproducible: $name differs" >&2
    status=1
    case $name in
      *.tar.gz) python3 - "$file" "$work/out-b/$name" <<'PY' >&2 ;;
import sys, tarfile
a, b = ({m.name: (m.get_info(), t.extractfile(m).read() if m.isfile() else b"") for m in t.getmembers()}
        for t in map(tarfile.open, sys.argv[1:]))
for name in sorted(set(a) | set(b)):
    if a.get(name) != b.get(name):
        print("check-reproducible:   in it: %s" % name)
PY
    esac
  fi
done
# Debian's own nodejs: the Debian version apt knows, unpacked with the
# library it links; the JavaScript parts it loads from /usr/share/nodejs are
# Debian packages that scripts/setup.sh installs.
debian_node() {
  apt-cache madison nodejs | awk -F'|' '$3 ~ /debian\.org/ { gsub(/ /, "", $2); print $2; exit }'
}
echo "== the client package, packed with Debian's own Node.js"
version=$(debian_node)
if [ -z "$version" ]; then
  apt-get update -qq
  version=$(debian_node)
fi
[ -n "$version" ] || { echo "check-reproducible: apt knows no Debian nodejs" >&2; exit 1; }
node_root=$work/node
mkdir -p "$node_root/debs" "$node_root/bin" "$work/node-pack"
(cd "$node_root/debs" && apt-get download -qq "nodejs=$version" "libnode108=$version" 2>/dev/null)
for deb in "$node_root/debs"/*.deb; do dpkg -x "$deb" "$node_root/root"; done
printf '#!/bin/sh\nLD_LIBRARY_PATH="%s" exec "%s" "$@"\n' \
  "$node_root/root/usr/lib/x86_64-linux-gnu" "$node_root/root/usr/bin/node" >"$node_root/bin/node"
chmod +x "$node_root/bin/node"
second_node=$(PATH=$node_root/bin:$PATH node --version) || {
  echo "check-reproducible: Debian's nodejs $version does not run" >&2
  exit 1
}
echo "packing with Node.js $second_node (the releases: $(node --version))"
PATH=$node_root/bin:$PATH bash "$first_tree/cmake/pack_client.sh" "$work/node-pack" >"$work/node-pack.log" 2>&1 || {
  cat "$work/node-pack.log" >&2
  echo "check-reproducible: packing with Node.js $second_node failed" >&2
  exit 1
}
for tgz in "$work/node-pack"/*.tgz; do
  if ! cmp -s "$tgz" "$work/out-a/$(basename "$tgz")"; then
    echo "check-reproducible: $(basename "$tgz") packed with Node.js $second_node differs" >&2
    status=1
  fi
done

if ((status == 0)); then
  echo "reproducible: both releases of $commit hold the same bytes, and the client package is the same from Node.js $second_node"
  cat "$work/out-a/SHA256SUMS"
fi
exit $status

#!/usr/bin/env bash
# Checks that a commit's release is reproducible: makes it twice with
# scripts/release.sh, from two fresh clones of the commit in folders of
# different depth, one after the other, the second checked out under another
# umask, and compares the two release folders file by file.
#
#   bash scripts/check-reproducible.sh [COMMIT]     (default: HEAD)
#
# Prints the SHA256SUMS both releases agree on; when they differ, names the
# files that differ and exits 1. Only committed files take part.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
commit=$(git -C "$root" rev-parse --verify "${1:-HEAD}^{commit}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

release() {  # release CLONE_DIR OUT_DIR
  git clone --quiet --no-checkout "$root" "$1"
  git -C "$1" checkout --quiet --detach "$commit"
  bash "$1/scripts/release.sh" "$2" >"$work/$(basename "$2").log" 2>&1 || {
    cat "$work/$(basename "$2").log" >&2
    echo "check-reproducible: the release in $1 failed" >&2
    exit 1
  }
}

echo "== release of $commit, first clone"
release "$work/a" "$work/out-a"
echo "== second clone"
(umask 077 && release "$work/second/clone/in/a/deeper/folder" "$work/out-b")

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
  fi
done
if ((status == 0)); then
  echo "reproducible: both releases of $commit hold the same bytes"
  cat "$work/out-a/SHA256SUMS"
fi
exit $status

#!/usr/bin/env bash
# Prints the extension ID that Chromium and Chrome give an unpacked extension
# whose manifest.json has a "key": the SHA-256 of the key's bytes (the
# base64 text decoded), its first 32 hexadecimal digits, each digit 0-f
# written as a letter a-p.
#
#   extension-id.sh DIR             the extension's folder (reads DIR/manifest.json)
#   extension-id.sh manifest.json
#   extension-id.sh --key BASE64    the key itself
#
# An extension without a "key" gets an ID from its folder's path instead,
# which changes when the folder moves: give it a key for a stable ID.
set -euo pipefail

usage() {
  echo "usage: extension-id.sh DIR | manifest.json | --key BASE64" >&2
  exit 2
}

[ $# -ge 1 ] || usage
if [ "$1" = --key ]; then
  { [ $# -eq 2 ] && [ -n "$2" ]; } || usage
  key=$2
else
  [ $# -eq 1 ] || usage
  manifest=$1
  [ -d "$manifest" ] && manifest=$manifest/manifest.json
  [ -f "$manifest" ] || { echo "extension-id.sh: $manifest not found" >&2; exit 1; }
  key=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1], encoding="utf-8")).get("key", ""))' "$manifest")
  [ -n "$key" ] || { echo "extension-id.sh: $manifest has no \"key\"" >&2; exit 1; }
fi

digest=$(printf '%s' "$key" | base64 -d 2>/dev/null | sha256sum) || { echo "extension-id.sh: the key is not base64" >&2; exit 1; }
printf '%s\n' "${digest:0:32}" | tr 0-9a-f a-p

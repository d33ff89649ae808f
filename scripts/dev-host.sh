#!/usr/bin/env bash
# Makes the Windows host reachable from Chromium or Google Chrome on Linux,
# for developing an extension: the host runs under Wine.
#
#   dev-host.sh register --extension-id ID [--extension-id ID ...]
#                        [--browser chromium|chrome] [--user-data-dir DIR]
#   dev-host.sh unregister
#   dev-host.sh status
#
# register builds the host if needed and installs a development copy in
# $OSTREL_DEV_HOST_DIR (default: ~/.local/share/ostrel-dev-host), outside the
# build tree, so rebuilding or cleaning the checkout does not touch it:
#   native-host.exe  the host;
#   config.json      the extensions' origins, and the storage folder records/
#                    beside it as a Wine path (Z:\...);
#   host.sh          what the browser runs: it starts a quiet Wine session
#                    when none is running, then the host through
#                    scripts/wine-run.sh of this checkout (the checkout must
#                    stay where it is);
#   registrations    the host manifests written, for unregister.
# The host manifest com.ostrel.native_host.json goes where the browser reads
# it: ~/.config/chromium/NativeMessagingHosts/ (chromium, the default),
# ~/.config/google-chrome/NativeMessagingHosts/ (chrome), or
# DIR/NativeMessagingHosts/ for a browser started with --user-data-dir=DIR.
# Registering again replaces the previous registration. The Wine prefix is
# the checkout's .wine/ (OSTREL_WINEPREFIX chooses another).
#
# unregister removes every manifest it wrote and the whole development copy,
# stored records included. status checks the registration; it exits 0 when
# it is complete and consistent. Bad usage exits with 2.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
install_dir=${OSTREL_DEV_HOST_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/ostrel-dev-host}
config_home=${XDG_CONFIG_HOME:-$HOME/.config}
prefix=${OSTREL_WINEPREFIX:-$root/.wine}
host_name=com.ostrel.native_host

usage() {
  sed -n '5,8p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
fail() {
  echo "dev-host: $*" >&2
  exit 1
}

# Writes JSON from Python literals given as arguments: json_file FILE PYTHON-EXPRESSION ARGS...
json_file() {
  local file=$1 expression=$2
  shift 2
  python3 -c "import json, sys; a = sys.argv[2:]; open(sys.argv[1], 'w').write(json.dumps($expression, indent=2) + '\n')" "$file" "$@"
}

# The Windows form of a Unix path: Wine's Z: drive.
win_path() {
  printf 'Z:%s' "${1//\//\\}"
}

# Whether the host manifest $1 names this copy's wrapper as its program
# (compared as JSON: a path may be written with escapes).
names_wrapper() {
  python3 -c 'import json, sys
try:
    sys.exit(json.load(open(sys.argv[1], encoding="utf-8")).get("path") != sys.argv[2])
except (OSError, ValueError, AttributeError):
    sys.exit(1)' "$1" "$install_dir/host.sh"
}

unregister() {
  if [ -f "$install_dir/registrations" ]; then
    while IFS= read -r manifest; do
      # Only a manifest that still names this copy's wrapper is ours to remove.
      if [ -f "$manifest" ] && names_wrapper "$manifest"; then
        rm -f "$manifest"
        echo "removed $manifest"
        # The folders, when nothing else is in them (the browser makes its own again).
        rmdir "$(dirname "$manifest")" "$(dirname "$(dirname "$manifest")")" 2>/dev/null || true
      fi
    done <"$install_dir/registrations"
  fi
  if [ -d "$install_dir" ]; then
    rm -rf "$install_dir"
    echo "removed $install_dir (the host copy, its configuration and stored records)"
  fi
}

register() {
  local ids=() browser=chromium user_data_dir=''
  while [ $# -gt 0 ]; do
    case "$1" in
      --extension-id) [ $# -ge 2 ] || usage; ids+=("$2"); shift 2 ;;
      --browser) [ $# -ge 2 ] || usage; browser=$2; shift 2 ;;
      --user-data-dir) { [ $# -ge 2 ] && [ -n "$2" ]; } || usage; user_data_dir=$2; shift 2 ;;
      *) usage ;;
    esac
  done
  { [ ${#ids[@]} -ge 1 ] && [ ${#ids[@]} -le 16 ]; } || usage
  for id in "${ids[@]}"; do
    [[ $id =~ ^[a-p]{32}$ ]] || { echo "dev-host: an extension ID is 32 letters a to p: $id" >&2; usage; }
  done
  local browser_dir
  case "$browser" in
    chromium) browser_dir=$config_home/chromium ;;
    chrome) browser_dir=$config_home/google-chrome ;;
    *) usage ;;
  esac
  # The browser makes its user-data folder on first start: it need not exist yet.
  [ -z "$user_data_dir" ] || browser_dir=$(realpath -m -- "$user_data_dir")

  { command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v cmake >/dev/null; } ||
    fail "the cross compiler is missing: run 'bash scripts/setup.sh' as root first"
  [ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null || command -v wine >/dev/null ||
    fail "Wine is missing: run 'bash scripts/setup.sh' as root first"
  # Quiet, but for what a failed build said (the compiler's errors come on
  # standard output).
  local build_log
  if ! build_log=$(
    cd "$root" && {
      [ -f build/windows/build.ninja ] || cmake --preset windows
      cmake --build --preset windows --target native-host
    } 2>&1
  ); then
    printf '%s\n' "$build_log" >&2
    fail "the host did not build; the registration is unchanged"
  fi

  unregister >/dev/null
  mkdir -p "$install_dir" # records/ is made by the host on its first save
  cp "$root/build/windows/native-host.exe" "$install_dir/native-host.exe"
  local origins=()
  for id in "${ids[@]}"; do origins+=("chrome-extension://$id/"); done
  json_file "$install_dir/config.json" "{'allowed_origins': a[1:], 'storage_dir': a[0]}" \
    "$(win_path "$install_dir/records")" "${origins[@]}"
  cat >"$install_dir/host.sh" <<EOF
#!/bin/sh
# Written by scripts/dev-host.sh: the browser runs this with the caller's
# origin. A Wine session started here keeps Wine's services off the
# browser's pipes and saves the next starts seconds; it ends by itself a few
# minutes after the last host.
export OSTREL_WINEPREFIX='$prefix'
wine_run='$root/scripts/wine-run.sh'
if [ -d "\$OSTREL_WINEPREFIX" ]; then
  socket=\$(printf '/tmp/.wine-%s/server-%x-%x/socket' "\$(id -u)" \\
    "\$(stat -c %d "\$OSTREL_WINEPREFIX")" "\$(stat -c %i "\$OSTREL_WINEPREFIX")")
  [ -S "\$socket" ] || "\$wine_run" --session-start </dev/null >/dev/null 2>&1
fi
exec "\$wine_run" '$install_dir/native-host.exe' "\$@"
EOF
  chmod 755 "$install_dir/host.sh"

  local manifest=$browser_dir/NativeMessagingHosts/$host_name.json
  # Listed before it is written, so that unregister finds it even when this
  # run is killed in between.
  printf '%s\n' "$manifest" >"$install_dir/registrations"
  mkdir -p "$(dirname "$manifest")"
  json_file "$manifest" \
    "{'name': a[0], 'description': 'Ostrel native host (development copy under Wine)', 'path': a[1], 'type': 'stdio', 'allowed_origins': a[2:]}" \
    "$host_name" "$install_dir/host.sh" "${origins[@]}"

  # Prepares the Wine prefix (the first time takes a while) and warms a session.
  "$root/scripts/wine-run.sh" --session-start 9<&-
  echo "registered $host_name for ${origins[*]}"
  echo "  manifest: $manifest"
  echo "  host:     $install_dir/host.sh -> native-host.exe under Wine ($prefix)"
  echo "  records:  $install_dir/records"
}

status() {
  local problems=0
  problem() {
    echo "  PROBLEM: $*"
    problems=$((problems + 1))
  }
  if [ ! -f "$install_dir/registrations" ]; then
    echo "not registered (nothing in $install_dir)"
    return 1
  fi
  echo "development copy: $install_dir"
  while IFS= read -r manifest; do
    echo "manifest: $manifest"
    if [ ! -f "$manifest" ]; then
      problem "missing"
    elif ! python3 - "$manifest" "$install_dir/host.sh" "$install_dir/config.json" "$host_name" <<'EOF'
import json, sys
manifest, wrapper, config, name = sys.argv[1:]
m, c = json.load(open(manifest)), json.load(open(config))
print("  allowed origins:", " ".join(m.get("allowed_origins", [])))
ok = m.get("name") == name and m.get("path") == wrapper and m.get("type") == "stdio"
ok = ok and sorted(m.get("allowed_origins", [])) == sorted(c.get("allowed_origins", []))
sys.exit(0 if ok else 1)
EOF
    then
      problem "it does not name $install_dir/host.sh, or its origins differ from config.json's"
    fi
  done <"$install_dir/registrations"
  [ -x "$install_dir/host.sh" ] || problem "$install_dir/host.sh is missing or not executable"
  [ -x "$root/scripts/wine-run.sh" ] || problem "$root/scripts/wine-run.sh is gone: register again from the checkout"
  echo "config.json: $(tr -d '\n' <"$install_dir/config.json")"
  echo "records: $(find "$install_dir/records" -maxdepth 1 -name '*.dpapi' 2>/dev/null | wc -l) in $install_dir/records"
  local version
  "$root/scripts/wine-run.sh" --session-start 9<&- # else Wine's services would hold the pipe read below
  if version=$(OSTREL_WINEPREFIX=$prefix "$root/scripts/wine-run.sh" "$install_dir/native-host.exe" --version 2>/dev/null 9<&-); then
    echo "host: $version"
  else
    problem "$install_dir/native-host.exe does not run under Wine"
  fi
  [ "$problems" -eq 0 ] && echo "complete" || return 1
}

# One run at a time per development copy (two registers at once would mix
# their files): an exclusive lock on the folder that holds the copy, held on
# descriptor 9 until this script ends. Wine's lingering session must not
# inherit it, so Wine runs with 9 closed.
lock() {
  mkdir -p "$(dirname "$install_dir")"
  exec 9<"$(dirname "$install_dir")"
  flock 9
}

case "${1:-}" in
  register) shift; lock; register "$@" ;;
  unregister) [ $# -eq 1 ] || usage; lock; unregister ;;
  status) [ $# -eq 1 ] || usage; lock; status ;;
  *) usage ;;
esac

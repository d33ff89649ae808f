#!/usr/bin/env bash
# Makes the Windows host reachable from Chromium, Google Chrome or Firefox on
# Linux, for trying it under Wine (the Linux host, ostrel-install, needs no Wine).
#
#   dev-host.sh register [--extension-id ID ...] [--firefox-extension-id ID ...]
#                        [--browser chromium|chrome] [--user-data-dir DIR]
#   dev-host.sh unregister
#   dev-host.sh status
#
# Each checkout has a development copy of its own, outside the build tree
# (rebuilding or cleaning does not touch it), in
#   ~/.local/share/ostrel-dev-host/<checkout folder's name>-<key>/
# where the key is the first 16 hexadecimal digits of the SHA-256 of the
# checkout's real path ($XDG_DATA_HOME replaces ~/.local/share;
# OSTREL_DEV_HOST_DIR names the folder itself). In it:
#   native-host.exe  the host;
#   config.json      the extensions' origins, the add-ons' IDs, and the
#                    storage folder records/ beside it as a Wine path (Z:\...);
#   records/         the stored records, made by the host on its first save;
#   host.sh          what the browser runs: it starts a quiet Wine session
#                    when the prefix has none running, then the host through
#                    scripts/wine-run.sh of this checkout (the checkout must
#                    stay where it is), with Firefox's manifest path given in
#                    its Wine form;
#   checkout         the real path of the checkout the copy belongs to;
#   registrations    the host manifests written, for unregister.
# The host manifest com.ostrel.native_host.json (the name the client calls)
# goes where the browser reads it: ~/.config/chromium/NativeMessagingHosts/
# (chromium, the default), ~/.config/google-chrome/NativeMessagingHosts/
# (chrome), or DIR/NativeMessagingHosts/ for a browser started with
# --user-data-dir=DIR; for Firefox add-on IDs (--firefox-extension-id: 1 to
# 16 distinct, each a GUID in braces or NAME@DOMAIN of letters, digits, '.',
# '_' and '-', at most 80 characters, the host's rule), a manifest with
# allowed_extensions in ~/.mozilla/native-messaging-hosts/, the only folder
# Firefox on Linux reads. --browser and --user-data-dir choose the Chromium
# manifest's folder only. Each manifest's "path" names this copy's host.sh,
# which tells it from another checkout's; a browser folder holds one such
# manifest, so registering there from another checkout takes it over (status
# then says so). Registering again replaces this checkout's previous
# manifests and files and keeps records/. The Wine prefix is the checkout's
# .wine/ (OSTREL_WINEPREFIX chooses another). OSTREL_DEV_HOST_EXE names a
# built native-host.exe to copy instead of building one (the tests use it).
#
# unregister removes the manifests this copy wrote and the whole copy,
# stored records included. status starts the host of each manifest as the
# browser does (the manifest's path, with the origin as argument, or for
# Firefox the manifest's own path and the add-on's ID), sends a status request
# and exits 0 only when each answers with success. Bad usage exits with 2.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
# Readable, and unique to the real path: two checkouts named alike never share.
checkout_key=$(printf %s "$root" | sha256sum)
checkout_name=$(basename "$root")
install_dir=${OSTREL_DEV_HOST_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/ostrel-dev-host/${checkout_name//[^A-Za-z0-9._-]/_}-${checkout_key:0:16}}
config_home=${XDG_CONFIG_HOME:-$HOME/.config}
# Firefox on Linux reads host manifests only here: no XDG variable moves it.
firefox_manifest_dir=$HOME/.mozilla/native-messaging-hosts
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

# $1 as one word for sh, whatever it holds.
sh_quote() {
  printf "'%s'" "${1//\'/\'\\\'\'}"
}

# Whether $1 is a Firefox add-on ID as the host admits one (addonIdPattern):
# a GUID in braces, or NAME@DOMAIN of ASCII letters, digits, '.', '_' and '-'.
# In the C locale, so that a range never takes in other letters.
is_addon_id() {
  local LC_ALL=C
  # The longest ID Firefox accepts as browser_specific_settings.gecko.id.
  local max_chars=80
  [ ${#1} -le $max_chars ] || return 1
  [[ $1 =~ ^\{[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}\}$ || $1 =~ ^[A-Za-z0-9._-]*@[A-Za-z0-9._-]+$ ]]
}

# Puts $1 in place of $2 in one step, so that a host starting meanwhile reads
# the old file or the new one, never half of one.
replace_file() {
  mv -f -- "$1" "$2"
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

# Removes the manifests this copy wrote that still name its wrapper (another
# checkout may have taken one over since).
remove_manifests() {
  [ -f "$install_dir/registrations" ] || return 0
  while IFS= read -r manifest; do
    if [ -f "$manifest" ] && names_wrapper "$manifest"; then
      rm -f "$manifest"
      echo "removed $manifest"
      # The folders, when nothing else is in them (the browser makes its own again).
      rmdir "$(dirname "$manifest")" "$(dirname "$(dirname "$manifest")")" 2>/dev/null || true
    fi
  done <"$install_dir/registrations"
  rm -f "$install_dir/registrations"
}

# Refuses a copy folder that another checkout made (possible only through
# OSTREL_DEV_HOST_DIR).
check_owner() {
  local owner
  [ -f "$install_dir/checkout" ] || return 0
  owner=$(cat "$install_dir/checkout")
  [ "$owner" = "$root" ] || fail "$install_dir is the development copy of $owner, not of this checkout"
}

unregister() {
  check_owner
  remove_manifests
  if [ -d "$install_dir" ]; then
    rm -rf "$install_dir"
    echo "removed $install_dir (the host copy, its configuration and stored records)"
  fi
}

# What the browser runs. Wine 8 keeps the server's socket in
# <folder>/server-<device>-<inode>/socket, the numbers those of the prefix in
# hexadecimal: Debian's build makes the folder under $TMPDIR (else /tmp) with
# a random name and writes that name in the prefix's "wineserver" file;
# upstream Wine uses /tmp/.wine-<uid>. The socket is there exactly while the
# prefix's session runs.
write_wrapper() {
  cat >"$1" <<EOF
#!/bin/sh
# Written by scripts/dev-host.sh of the checkout $root
# for its development copy: the browser runs this with the caller's origin,
# Firefox with its manifest's path and the add-on's ID. A Wine session
# started here keeps Wine's services off the browser's pipes and saves the
# next starts seconds; it ends by itself a few minutes after the last host.
export OSTREL_WINEPREFIX=$(sh_quote "$prefix")
wine_run=$(sh_quote "$root/scripts/wine-run.sh")
if [ -f "\$OSTREL_WINEPREFIX/wineserver" ]; then
  folder=\$(cat "\$OSTREL_WINEPREFIX/wineserver")
  case \$folder in /*) ;; *) folder=\${TMPDIR:-/tmp}/\$folder ;; esac
else
  folder=/tmp/.wine-\$(id -u)
fi
socket=
if numbers=\$(stat -c '%d %i' "\$OSTREL_WINEPREFIX" 2>/dev/null); then
  socket=\$folder/\$(printf 'server-%x-%x' \$numbers)/socket
fi
[ -S "\$socket" ] || "\$wine_run" --session-start </dev/null >/dev/null 2>&1
# The Windows host takes only a Windows absolute path for the manifest's.
if [ \$# -eq 2 ]; then
  case \$1 in /*) set -- "Z:\$(printf %s "\$1" | tr / '\\\\')" "\$2" ;; esac
fi
exec "\$wine_run" $(sh_quote "$install_dir/native-host.exe") "\$@"
EOF
  chmod 755 "$1"
}

# Writes the host manifest $1 for this copy, allowing the callers $3... under
# the member $2 (allowed_origins or allowed_extensions); adds its lines of
# register's report to $report (and what it named before, when another
# program).
write_manifest() {
  local manifest=$1 member=$2 previous=''
  shift 2
  if [ -f "$manifest" ]; then
    previous=$(python3 -c 'import json, sys
try:
    print(json.load(open(sys.argv[1], encoding="utf-8")).get("path", ""))
except (OSError, ValueError, AttributeError):
    pass' "$manifest")
  fi
  mkdir -p "$(dirname "$manifest")"
  json_file "$manifest" \
    "{'name': a[0], 'description': 'Ostrel native host (development copy of ' + a[2] + ' under Wine)', 'path': a[1], 'type': 'stdio', a[3]: a[4:]}" \
    "$host_name" "$install_dir/host.sh" "$root" "$member" "$@"
  report+="  manifest: $manifest"$'\n'
  if [ -n "$previous" ] && [ "$previous" != "$install_dir/host.sh" ]; then
    report+="            (it named $previous before)"$'\n'
  fi
}

register() {
  local ids=() addons=() browser=chromium user_data_dir='' chromium_folder_chosen=''
  while [ $# -gt 0 ]; do
    case "$1" in
      --extension-id) [ $# -ge 2 ] || usage; ids+=("$2"); shift 2 ;;
      --firefox-extension-id) [ $# -ge 2 ] || usage; addons+=("$2"); shift 2 ;;
      --browser) [ $# -ge 2 ] || usage; browser=$2; chromium_folder_chosen=1; shift 2 ;;
      --user-data-dir) { [ $# -ge 2 ] && [ -n "$2" ]; } || usage; user_data_dir=$2; chromium_folder_chosen=1; shift 2 ;;
      *) usage ;;
    esac
  done
  { [ ${#ids[@]} -ge 1 ] || [ ${#addons[@]} -ge 1 ]; } || usage
  { [ ${#ids[@]} -le 16 ] && [ ${#addons[@]} -le 16 ]; } || usage
  [ -z "$chromium_folder_chosen" ] || [ ${#ids[@]} -ge 1 ] ||
    { echo "dev-host: --browser and --user-data-dir choose where a Chromium extension's manifest goes: give --extension-id" >&2; usage; }
  # The host refuses an allowlist with an ID twice (an ID holds no space).
  local seen=' '
  for id in "${ids[@]}"; do
    [[ $id =~ ^[a-p]{32}$ ]] || { echo "dev-host: an extension ID is 32 letters a to p: $id" >&2; usage; }
    [[ $seen != *" $id "* ]] || { echo "dev-host: an extension ID given twice: $id" >&2; usage; }
    seen+="$id "
  done
  seen=' '
  for id in "${addons[@]}"; do
    is_addon_id "$id" ||
      { echo "dev-host: a Firefox add-on ID is a GUID in braces or NAME@DOMAIN (letters, digits, '.', '_', '-'; at most 80): $id" >&2; usage; }
    [[ $seen != *" $id "* ]] || { echo "dev-host: a Firefox add-on ID given twice: $id" >&2; usage; }
    seen+="$id "
  done
  local browser_dir
  case "$browser" in
    chromium) browser_dir=$config_home/chromium ;;
    chrome) browser_dir=$config_home/google-chrome ;;
    *) usage ;;
  esac
  # The browser makes its user-data folder on first start: it need not exist yet.
  [ -z "$user_data_dir" ] || browser_dir=$(realpath -m -- "$user_data_dir")
  check_owner

  [ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null || command -v wine >/dev/null ||
    fail "Wine is missing: run 'bash scripts/setup.sh' as root first"
  local exe=${OSTREL_DEV_HOST_EXE:-}
  if [ -n "$exe" ]; then
    [ -f "$exe" ] || fail "OSTREL_DEV_HOST_EXE names no file: $exe"
  else
    { command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v cmake >/dev/null; } ||
      fail "the cross compiler is missing: run 'bash scripts/setup.sh' as root first"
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
    exe=$root/build/windows/native-host.exe
  fi

  remove_manifests >/dev/null
  mkdir -p "$install_dir" # records/ is made by the host on its first save
  printf '%s\n' "$root" >"$install_dir/checkout"
  cp "$exe" "$install_dir/.native-host.exe.new"
  replace_file "$install_dir/.native-host.exe.new" "$install_dir/native-host.exe"
  local origins=()
  for id in "${ids[@]}"; do origins+=("chrome-extension://$id/"); done
  # Each list only when it has callers (the host admits a configuration for
  # Firefox alone), in this order.
  json_file "$install_dir/.config.json.new" \
    "{k: v for k, v in [('allowed_origins', a[2:2 + int(a[1])]), ('allowed_extensions', a[2 + int(a[1]):]), ('storage_dir', a[0])] if v}" \
    "$(win_path "$install_dir/records")" "${#origins[@]}" "${origins[@]}" "${addons[@]}"
  replace_file "$install_dir/.config.json.new" "$install_dir/config.json"
  write_wrapper "$install_dir/.host.sh.new"
  replace_file "$install_dir/.host.sh.new" "$install_dir/host.sh"

  local manifest='' firefox_manifest=''
  [ ${#ids[@]} -eq 0 ] || manifest=$browser_dir/NativeMessagingHosts/$host_name.json
  [ ${#addons[@]} -eq 0 ] || firefox_manifest=$firefox_manifest_dir/$host_name.json
  # Listed before they are written, so that unregister finds them even when
  # this run is killed in between.
  { [ -z "$manifest" ] || printf '%s\n' "$manifest"; [ -z "$firefox_manifest" ] || printf '%s\n' "$firefox_manifest"; } \
    >"$install_dir/registrations"
  local report=''
  [ -z "$manifest" ] || write_manifest "$manifest" allowed_origins "${origins[@]}"
  [ -z "$firefox_manifest" ] || write_manifest "$firefox_manifest" allowed_extensions "${addons[@]}"

  # Prepares the Wine prefix (the first time takes a while) and warms a session.
  "$root/scripts/wine-run.sh" --session-start 9<&-
  echo "registered $host_name for ${origins[*]}${origins[*]:+${addons[*]:+ }}${addons[*]}"
  printf %s "$report"
  echo "  host:     $install_dir/host.sh -> native-host.exe under Wine ($prefix)"
  echo "  records:  $install_dir/records"
}

status() {
  if [ ! -f "$install_dir/registrations" ]; then
    echo "not registered (nothing in $install_dir)"
    return 1
  fi
  echo "development copy: $install_dir"
  echo "config.json: $(tr -d '\n' 2>/dev/null <"$install_dir/config.json")"
  echo "records: $(find "$install_dir/records" -maxdepth 1 -name '*.dpapi' 2>/dev/null | wc -l) in $install_dir/records"
  # Descriptor 9 (the lock) is not passed on: Wine's lingering session would keep it.
  python3 - "$install_dir" "$root" "$host_name" 9<&- <<'EOF' || return 1
import json, os, select, struct, subprocess, sys, tempfile, time

install_dir, root, host_name = sys.argv[1:]
wrapper = os.path.join(install_dir, "host.sh")
# The first start of a new Wine prefix takes a while; an answer later than
# this is taken as none.
ANSWER_SECONDS = 120
REQUEST = json.dumps({"op": "status", "slot": "agent"}, separators=(",", ":")).encode()
problems = []


def problem(text):
    print("  PROBLEM: " + text)
    problems.append(text)


def start_as_browser(program, args, caller):
    """Runs program with args as the browser does for the caller, sends one
    status request and reads to the end of its output. Returns a problem or
    None."""
    with tempfile.TemporaryFile() as err:
        try:
            proc = subprocess.Popen([program, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=err)
        except OSError as e:
            return "it cannot be started: %s" % e.strerror
        try:
            proc.stdin.write(struct.pack("<I", len(REQUEST)) + REQUEST)
            proc.stdin.close()
        except BrokenPipeError:
            pass  # it ended before reading: what it wrote tells why
        out, deadline = b"", time.monotonic() + ANSWER_SECONDS
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([proc.stdout], [], [], left)[0]:
                proc.kill()
                proc.wait()
                if len(out) >= 4 and len(out) >= 4 + struct.unpack_from("<I", out)[0]:
                    return "it answered, but its output stayed open (Wine's services hold it)"
                return "no answer within %d s" % ANSWER_SECONDS
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                break
            out += chunk
        proc.stdout.close()
        status = proc.wait()
        err.seek(0)
        said = err.read().decode(errors="replace").strip()
    said = " (standard error: %s)" % said[:400] if said else ""
    if len(out) < 4 or len(out) != 4 + struct.unpack_from("<I", out)[0]:
        return "it ended with status %d without one whole answer (%d bytes)%s" % (status, len(out), said)
    try:
        answer = json.loads(out[4:])
    except ValueError:
        return "its answer is not JSON: %r" % out[4:200]
    if not isinstance(answer, dict) or answer.get("ok") is not True or answer.get("op") != "status":
        error = answer.get("error") if isinstance(answer, dict) else None
        if isinstance(error, dict):
            return "it answered %s: %s" % (error.get("code"), error.get("message"))
        return "it answered %s" % out[4:].decode(errors="replace")
    if status != 0:
        return "it answered, then ended with status %d%s" % (status, said)
    print("  %s: status ok (present: %s)" % (caller, json.dumps(answer.get("present"))))
    return None


try:
    owner = open(os.path.join(install_dir, "checkout"), encoding="utf-8").read().rstrip("\n")
except OSError:
    owner = ""
if owner != root:
    problem("this copy does not name this checkout as its own: register again")
if not os.access(os.path.join(root, "scripts", "wine-run.sh"), os.X_OK):
    problem(os.path.join(root, "scripts", "wine-run.sh") + " is gone: register again from the checkout")
for manifest in open(os.path.join(install_dir, "registrations"), encoding="utf-8").read().splitlines():
    print("manifest: " + manifest)
    try:
        m = json.load(open(manifest, encoding="utf-8"))
    except OSError:
        problem("missing")
        continue
    except ValueError:
        problem("not JSON")
        continue
    if not isinstance(m, dict):
        problem("not a JSON object")
        continue
    if m.get("path") != wrapper:
        problem("it names another program: %s (registered from another checkout?)" % m.get("path"))
        continue
    if m.get("name") != host_name or m.get("type") != "stdio":
        problem('its "name" is not %s or its "type" not "stdio"' % host_name)
    # Firefox's manifest lists add-on IDs; Firefox passes the manifest's path and the ID.
    firefox = "allowed_extensions" in m
    member = "allowed_extensions" if firefox else "allowed_origins"
    callers = m.get(member)
    if not isinstance(callers, list) or not callers:
        problem('it has no "%s"' % member)
        continue
    print("  allowed %s: " % ("extensions" if firefox else "origins") + " ".join(map(str, callers)))
    for caller in map(str, callers):
        found = start_as_browser(m["path"], [manifest, caller] if firefox else [caller], caller)
        if found:
            problem("the host for %s: %s" % (caller, found))
sys.exit(1 if problems else 0)
EOF
  echo "complete"
}

# One run at a time for all the copies (two registers at once would mix
# their files, and checkouts share the browsers' manifest folders): an
# exclusive lock on the folder that holds the copy, held on descriptor 9
# until this script ends. Wine's lingering session must not inherit it, so
# Wine runs with 9 closed.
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

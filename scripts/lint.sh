#!/usr/bin/env bash
# The style checks, each failing the run on a finding:
#   format      clang-format (.clang-format) over the C++ in internal/, cmd/,
#               tests/, fuzz/, bench/ and e2e/;
#   tidy        clang-tidy's naming check (.clang-tidy) over the debug
#               preset's compile database, and over the windows preset's for
#               the Windows sources, windows/ folders and *_windows.cc (clang
#               with the MinGW-w64 target and headers), each source parsed
#               once per set of macros it is built with;
#   shell       shellcheck over scripts/*.sh and .ci/run;
#   tsc         the client's tests type-checked (clients/extension,
#               tsconfig.test.json);
#   eslint      the client (clients/extension/eslint.config.mjs).
#
# Each finding is one line ("tidy internal/x.cc:12: invalid case style for
# ..."); any finding fails the run.
#
#   bash scripts/lint.sh              run the checks
#   bash scripts/lint.sh --self-test  show that each tool catches a broken
#                                     sample and passes a good one
#   bash scripts/lint.sh --reformat   clang-format the whole tree
# Code for sh -c, node -e and the samples is single-quoted on purpose.
# shellcheck disable=SC2016
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
client=clients/extension
jobs=$(nproc)

need() {
  command -v "$1" >/dev/null || { echo "lint: $1 is missing: run 'bash scripts/setup.sh' as root" >&2; exit 2; }
}
need clang-format
need clang-tidy
need shellcheck
{ [ -x "$client/node_modules/.bin/tsc" ] && [ -x "$client/node_modules/.bin/eslint" ]; } ||
  { echo "lint: $client/node_modules is missing: run 'bash scripts/setup.sh'" >&2; exit 2; }

cpp_files() {
  find internal cmd tests fuzz bench e2e -type f \( -name '*.cc' -o -name '*.h' \) -not -path '*/node_modules/*' |
    LC_ALL=C sort
}

# The compile database of a preset, configured when it is not there yet.
compile_db() {
  [ -f "build/$1/compile_commands.json" ] || cmake --preset "$1" >/dev/null
  echo "build/$1/compile_commands.json"
}

# The sources of this tree in a compile database whose path matches $2.
db_sources() {
  python3 - "$1" "$root/" "$2" <<'EOF'
import json, re, sys
db, root, pattern = sys.argv[1], sys.argv[2], re.compile(sys.argv[3])
files = {e["file"] for e in json.load(open(db))}
for f in sorted(files):
    if f.startswith(root) and f.endswith(".cc") and not f.startswith(root + "build/") and pattern.search(f[len(root):]):
        print(f)
EOF
}

# Writes to folder $2 the compile database $1 with one entry per source and
# set of macro flags: a source built by several targets alike (the shared
# test support, the fuzzers' replay main) is parsed once, and each variant
# of one (p256.cc's limb builds) still once each.
lean_db() {
  python3 - "$1" "$2/compile_commands.json" <<'EOF'
import json, shlex, sys
kept = {}
for entry in json.load(open(sys.argv[1])):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    macros = tuple(sorted(a for a in args if a.startswith(("-D", "-U", "-include"))))
    kept.setdefault((entry["file"], macros), entry)
json.dump(list(kept.values()), open(sys.argv[2], "w"), indent=0)
EOF
}

# clang-tidy's findings as "tidy path: message"; a file that does not
# compile is a finding too.
tidy_findings() {
  sed -n -E -e "s#^${root}/([^:]+:[0-9]+):[0-9]+: (error|warning): (.*) \[([a-z-]+).*\]\$#tidy \1: \3#p" \
    -e "s#^error: (.*)\$#tidy (driver): \1#p"
}

# The C++ headers of the MinGW-w64 compiler, which clang's MinGW driver does
# not find by itself.
mingw_cxx_headers() {
  echo | x86_64-w64-mingw32-g++-posix -E -v -x c++ - 2>&1 |
    sed -n '/#include <...> search starts here:/,/End of search list./p' | sed -n 's|^ \(/.*c++.*\)$|--extra-arg=-isystem\1|p'
}

run_format() {
  cpp_files | xargs -P "$jobs" -I{} sh -c 'clang-format --dry-run -Werror "$1" >/dev/null 2>&1 || echo "format $1"' sh {}
}

run_tidy() {
  local db lean
  lean=$(mktemp -d)
  # shellcheck disable=SC2064
  trap "rm -rf '$lean'" RETURN
  mkdir "$lean/debug" "$lean/windows"
  db=$(compile_db debug)
  lean_db "$db" "$lean/debug"
  db_sources "$db" '^(internal|cmd|tests|fuzz|bench|e2e)/' |
    xargs -P "$jobs" -n 1 clang-tidy -p "$lean/debug" --quiet --extra-arg=-Wno-unknown-warning-option 2>/dev/null |
    tidy_findings || true
  if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    local mingw
    mapfile -t mingw < <(mingw_cxx_headers)
    db=$(compile_db windows)
    lean_db "$db" "$lean/windows"
    db_sources "$db" '(^|/)windows/|_windows\.cc$' |
      xargs -P "$jobs" -n 1 clang-tidy -p "$lean/windows" --quiet --extra-arg=--target=x86_64-w64-mingw32 \
        --extra-arg=-Wno-unknown-warning-option "${mingw[@]}" 2>/dev/null |
      tidy_findings || true
  else
    echo "lint: the MinGW-w64 compiler is missing; the Windows sources are not checked" >&2
  fi
}

run_shellcheck() {
  shellcheck -f gcc scripts/*.sh .ci/run | sed -n -E 's|^([^:]+:[0-9]+):[0-9]+: [a-z]+: (.*)$|shellcheck \1: \2|p' || true
}

# The tests are checked against dist/, so the client is built first; a
# build that fails is a finding.
run_tsc() {
  if ! (cd "$client" && npm run build --silent >/dev/null 2>&1); then
    echo "tsc $client: npm run build fails"
    return
  fi
  (cd "$client" && node_modules/.bin/tsc -p tsconfig.test.json) |
    sed -n -E "s|^([^(]+)\(([0-9]+),[0-9]+\): error (TS[0-9]+): (.*)$|tsc $client/\1:\2: \3 \4|p" || true
}

run_eslint() {
  (cd "$client" && { node_modules/.bin/eslint -f json . || true; }) | node -e '
    let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => {
      for (const file of JSON.parse(s))
        for (const m of file.messages)
          console.log(`eslint ${process.argv[1]}/${require("node:path").relative(process.cwd() + "/" + process.argv[1], file.filePath)}:${m.line}: ${m.ruleId ?? "parse"} ${m.message}`);
    });' "$client"
}

# Each tool on a broken sample (it must report it) and on a good one (it
# must not), in a temporary folder.
self_test() {
  local tmp failed=0
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' RETURN
  # expect caught|clean NAME PATTERN COMMAND...: caught is a non-zero status
  # with PATTERN in what the tool said; clean is status zero.
  expect() {
    local want=$1 name=$2 pattern=$3 got
    shift 3
    if "$@" >"$tmp/out" 2>&1; then
      got=clean
    elif grep -q -e "$pattern" "$tmp/out"; then
      got=caught
    else
      got="failed for another reason"
    fi
    if [ "$got" = "$want" ]; then
      echo "lint self-test: $name: $got, as it should be"
    else
      echo "lint self-test: $name: $got, but should be $want"; sed 's/^/  /' "$tmp/out"; failed=1
    fi
  }

  printf 'namespace ostrel {\nint  Twice( int x ){return 2*x;}\n}  // namespace ostrel\n' >"$tmp/misformatted.cc"
  printf 'namespace ostrel {\nint Twice(int x) { return 2 * x; }\n}  // namespace ostrel\n' >"$tmp/formatted.cc"
  expect caught "clang-format, misformatted C++" clang-format-violations clang-format --style="file:$root/.clang-format" --dry-run -Werror "$tmp/misformatted.cc"
  expect clean "clang-format, formatted C++" - clang-format --style="file:$root/.clang-format" --dry-run -Werror "$tmp/formatted.cc"

  cat >"$tmp/bad_name.h" <<'EOF'
namespace ostrel {
int read_frame_length(const unsigned char* header);
}  // namespace ostrel
EOF
  cat >"$tmp/good_name.h" <<'EOF'
#include <cstddef>
namespace ostrel {
inline constexpr std::size_t kMaxFrameBytes = 1024 * 1024;
void wipe(void* data, std::size_t size);
int ReadFrameLength(const unsigned char* header);
struct HostConfig {
  int AllowedOrigins;
  int storageCount;
};
class Reader {
 public:
  bool ok() const { return ready_; }
 private:
  bool ready_ = false;
};
namespace {
int frameLength(int lowByte) { return lowByte; }
}  // namespace
}  // namespace ostrel
EOF
  for f in bad_name good_name; do printf '#include "%s.h"\n' "$f" >"$tmp/$f.cc"; done
  expect caught "clang-tidy, a badly named function" "invalid case style for global function 'read_frame_length'" clang-tidy --quiet --config-file="$root/.clang-tidy" \
    --header-filter='.*' "$tmp/bad_name.cc" -- -std=c++20
  expect clean "clang-tidy, the naming rule and its given names" - clang-tidy --quiet --config-file="$root/.clang-tidy" \
    --header-filter='.*' "$tmp/good_name.cc" -- -std=c++20

  printf '#!/usr/bin/env bash\nrm -rf $1/cache\n' >"$tmp/unquoted.sh"
  printf '#!/usr/bin/env bash\nrm -rf "$1/cache"\n' >"$tmp/quoted.sh"
  expect caught "shellcheck, an unquoted variable" SC2086 shellcheck "$tmp/unquoted.sh"
  expect clean "shellcheck, a quoted variable" - shellcheck "$tmp/quoted.sh"

  # The client's test settings, with the sample as the only file.
  for f in bad good; do
    printf '{ "extends": "%s/tsconfig.test.json", "compilerOptions": { "rootDir": ".", "typeRoots": ["%s/node_modules/@types"] }, "include": [], "files": ["%s.test.mjs"] }\n' \
      "$root/$client" "$root/$client" "$f" >"$tmp/tsconfig.$f.json"
  done
  cat >"$tmp/bad.test.mjs" <<'EOF'
import assert from 'node:assert/strict';
/** @param {number} bytes */
const frame = (bytes) => bytes + 4;
assert.equal(frame('1024'), 1028);
EOF
  sed "s/'1024'/1024/" "$tmp/bad.test.mjs" >"$tmp/good.test.mjs"
  expect caught "tsc, a test with a type error" "bad.test.mjs(4,20): error TS2345" "$client/node_modules/.bin/tsc" -p "$tmp/tsconfig.bad.json"
  expect clean "tsc, a test without one" - "$client/node_modules/.bin/tsc" -p "$tmp/tsconfig.good.json"
  printf 'const unused = 1;\n' >"$tmp/unused.mjs"
  expect caught "eslint, an unused variable in a test" "'unused' is assigned a value but never used" sh -c \
    'cd "$1" && node_modules/.bin/eslint --stdin --stdin-filename test/lint_sample.test.mjs <"$2"' sh "$client" "$tmp/unused.mjs"
  expect clean "eslint, a clean test" - sh -c \
    'cd "$1" && node_modules/.bin/eslint --stdin --stdin-filename test/lint_sample.test.mjs <"$2"' sh "$client" "$tmp/good.test.mjs"
  return $failed
}

reformat() {
  cpp_files | xargs -P "$jobs" clang-format -i
  echo "lint: reformatted"
}

case "${1:-}" in
  --self-test) self_test; exit ;;
  --reformat) reformat; exit ;;
  '') ;;
  *) echo "usage: lint.sh [--self-test | --reformat]" >&2; exit 2 ;;
esac

findings=$(mktemp)
trap 'rm -f "$findings"' EXIT
{
  run_format
  run_tidy
  run_shellcheck
  run_tsc
  run_eslint
} | LC_ALL=C sort -u >"$findings"

if [ -s "$findings" ]; then
  cat "$findings"
  echo "lint: $(wc -l <"$findings") findings"
  exit 1
fi
echo "lint: no findings"

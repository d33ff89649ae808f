#!/usr/bin/env python3
"""Keeps docs/protocol.md and the host's sources true to the host's message
catalogue, internal/nativehost/messages.json: the one source of the host's
codes and messages, from which the build makes the C++ constants
(cmake/gen_messages.py) and the client's copies
(clients/extension/scripts/host_messages.mjs).

What it checks:
  - the catalogue follows its rules (cmake/gen_messages.py says them);
  - the reference's message catalogue lists every message the host sends,
    in the catalogue's order, each with the catalogue's code, "Ends the
    connection" and "Transient", and nothing else; a message the catalogue
    marks notSent is not listed;
  - every other quoted sentence in the reference is a host message or a
    browser message of the reference's browser table, and that table has the
    catalogue's browser texts under the client errors they give;
  - the host's sources (under internal/nativehost/ and cmd/) define no kMsg
    constant of their own, hold no string literal shaped like a message (one
    English sentence on one line, outside a // comment; NOT_MESSAGES lists
    the exceptions), and use every constant of the catalogue, a platform's
    constants inside that platform's folder.
The sources are searched line by line as plain text: nothing is lexed, so a
sentence split over two literals would pass (none is: the catalogue holds
every message whole). That the client's src/host_messages.ts is what the catalogue gives is
the test host_messages_current (the generator's --check).

Usage: check_protocol.py [--root DIR]     check the tree
       check_protocol.py --self-test      check the checks on built-in trees
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "cmake"))
import gen_messages  # noqa: E402

CATALOGUE_FILE = "internal/nativehost/messages.json"
REFERENCE = "docs/protocol.md"
SOURCE_DIRS = ("internal/nativehost", "cmd")
SOURCE_EXTENSIONS = (".h", ".hh", ".hpp", ".cc", ".cpp", ".cxx", ".inc")
CATALOGUE = ("<!-- messages:begin -->", "<!-- messages:end -->")
BROWSER = ("<!-- browser-messages:begin -->", "<!-- browser-messages:end -->")
DEFINITION = re.compile(r"\b(kMsg\w*)\s*=(?!=)")
NAME = re.compile(r"\bkMsg\w*")
# A string literal on one line shaped like the host's messages: one English
# sentence that starts with a capital letter, holds a space and ends with a
# full stop. Internal reasons (Error::Other texts) are lower-case fragments.
SENTENCE_LITERAL = re.compile(r'"([A-Z](?:[^"\\\n]|\\.)* (?:[^"\\\n]|\\.)*\.)"')
# Constants with a sentence-shaped text that is no message, each with its reason.
NOT_MESSAGES = {
    # The optional entropy passed to DPAPI, compiled in, never written out.
    "kDpapiLabel": "the DPAPI label",
}


def section(text, markers):
    begin, end = markers
    if text.count(begin) != 1 or text.count(end) != 1:
        raise ValueError("the reference must hold %s and %s once each" % markers)
    return text[text.index(begin) + len(begin) : text.index(end)]


def table_rows(text):
    """(header cells, [row cells]) of the first Markdown table in `text`."""
    rows = []
    for line in text.splitlines():
        line = line.strip()
        if not line.startswith("|"):
            continue
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        if set("".join(cells)) <= {"-", " ", ":"}:
            continue
        rows.append(cells)
    if not rows:
        raise ValueError("a table is missing")
    return rows[0], rows[1:]


def reference_catalogue(reference):
    """[(message, {"code", "ends", "retry", "conflict"})] from the rows of the
    reference's message catalogue, in order: "ends" is True when the host ends
    the connection after the message, "retry" the operation worth resending
    (or None), "conflict" True for the save conflict."""
    header, rows = table_rows(section(reference, CATALOGUE))
    try:
        column = {name: header.index(name) for name in ("Code", "Message", "Ends the connection", "Transient")}
    except ValueError:
        raise ValueError("the catalogue's header must name Code, Message, Ends the connection and Transient")
    listed = []
    for cells in rows:
        ends = cells[column["Ends the connection"]]
        if ends not in ("yes", "no"):
            raise ValueError("'Ends the connection' is yes or no: %r" % ends)
        retry = re.search(r"\*\*yes\*\* \((\w+)\)", cells[column["Transient"]])
        listed.append((cells[column["Message"]], {
            "code": cells[column["Code"]].strip("`"),
            "ends": ends == "yes",
            "retry": retry.group(1) if retry else None,
            "conflict": "conflict" in cells[column["Transient"]],
        }))
    return listed


def browser_table(reference):
    """{lastError message: client error class} from the reference's browser table."""
    header, rows = table_rows(section(reference, BROWSER))
    message, error = header.index("`lastError` message"), header.index("Client error")
    return {cells[message]: cells[error].strip("`") for cells in rows}


def quoted_sentences(text):
    """Sentences in double quotes; a quote may run over a line break."""
    joined = re.sub(r"[ \t]*\n[ \t>]*", " ", text)
    return set(re.findall(r'"([A-Z][^"]* [^"]*\.)"', joined))


def check_reference(data, reference):
    """Problems of the reference against the catalogue."""
    problems = []
    sent = [m for m in data["messages"] if "notSent" not in m]
    expected = [(m["text"], {"code": m["code"], "ends": m["endsConnection"], "retry": m.get("retry"),
                             "conflict": m.get("conflict", False)}) for m in sent]
    listed = reference_catalogue(reference)
    rows = dict(listed)
    never = {m["text"] for m in data["messages"] if "notSent" in m}
    counted = {}
    for text, _ in listed:
        counted[text] = counted.get(text, 0) + 1
    for text in sorted(t for t, n in counted.items() if n > 1):
        problems.append("the reference's catalogue lists %r twice" % text)
    for text, row in listed:
        if text in never:
            problems.append("the reference lists a message the host never sends: %r" % text)
        elif text not in dict(expected):
            problems.append("in the reference's catalogue but not in %s: %r" % (CATALOGUE_FILE, text))
    for text, want in expected:
        row = rows.get(text)
        if row is None:
            problems.append("missing from the reference's catalogue: %r" % text)
            continue
        for key, column in (("code", "Code"), ("ends", "Ends the connection"), ("retry", "Transient"), ("conflict", "Transient")):
            if row[key] != want[key]:
                problems.append("the reference's %r: %s says %r, %s %r" % (text, column, row[key], CATALOGUE_FILE, want[key]))
    both = [t for t, _ in listed if t in dict(expected)]
    if both != [t for t, _ in expected if t in rows]:
        problems.append("the reference's catalogue lists the messages in another order than %s" % CATALOGUE_FILE)
    browser = browser_table(reference)
    unavailable = sorted(m for m, error in browser.items() if error == "HostUnavailableError")
    if sorted(data["browser"]["unavailable"]) != unavailable:
        problems.append("browser unavailable texts %s, the reference's browser table %s"
                        % (sorted(data["browser"]["unavailable"]), unavailable))
    if browser.get(data["browser"]["exited"]) != "HostExitedError":
        problems.append("browser exited text %r is not a HostExitedError row of the reference's browser table" % data["browser"]["exited"])
    known = {m["text"] for m in sent} | quoted_sentences(section(reference, BROWSER)) | set(browser)
    for text in sorted(quoted_sentences(reference) - known):
        problems.append("quoted in the reference but neither a host nor a listed browser message: %r" % text)
    return problems


def code_part(line):
    """`line` up to a // comment that starts outside a string literal."""
    quoted = False
    i = 0
    while i < len(line):
        if line[i] == "\\" and quoted:
            i += 2
            continue
        if line[i] == '"':
            quoted = not quoted
        elif not quoted and line.startswith("//", i):
            return line[:i]
        i += 1
    return line


def check_sources(data, root):
    """Problems of the host's sources against the catalogue: a kMsg constant
    defined outside it, a sentence written in place, a constant of it that no
    source (of its platform) uses."""
    problems = []
    used = {}  # name -> {platform folder of each file that names it}
    found = False
    for top in SOURCE_DIRS:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for file in sorted(files):
                if not file.endswith(SOURCE_EXTENSIONS):
                    continue
                found = True
                path = os.path.join(folder, file)
                where = os.path.relpath(path, root).replace(os.sep, "/")
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                for name in DEFINITION.findall(text):
                    problems.append("%s: defines %s: the host's messages are defined only in %s" % (where, name, CATALOGUE_FILE))
                for number, line in enumerate(text.splitlines(), 1):
                    if any(re.search(r"\b%s\b" % name, line) for name in NOT_MESSAGES):
                        continue
                    for literal in SENTENCE_LITERAL.findall(code_part(line)):
                        problems.append("%s:%d: a message written in place, %r: put it in %s"
                                        % (where, number, literal, CATALOGUE_FILE))
                parts = where.split("/")
                platform = parts[2] if where.startswith("internal/nativehost/") and len(parts) > 3 else "all"
                for name in set(NAME.findall(text)):
                    used.setdefault(name, set()).add(platform)
    if not found:
        problems.append("no source found under %s: wrong root?" % ", ".join(SOURCE_DIRS))
    for entry in data["messages"]:
        places = used.get(entry["constant"], set())
        if entry["platform"] == "all" and not places:
            problems.append("%s is used by no source of the host" % entry["constant"])
        elif entry["platform"] != "all" and entry["platform"] not in places:
            problems.append("%s (platform %s) is used by no source in internal/nativehost/%s/"
                            % (entry["constant"], entry["platform"], entry["platform"]))
    return problems


def check(root):
    """The list of problems found; empty when the reference and the sources
    are true to the catalogue."""
    try:
        data = gen_messages.load(os.path.join(root, CATALOGUE_FILE), CATALOGUE_FILE)
    except (OSError, ValueError) as error:
        return str(error).splitlines()
    with open(os.path.join(root, REFERENCE), encoding="utf-8") as f:
        reference = f.read()
    try:
        problems = check_reference(data, reference)
    except ValueError as error:
        problems = ["the reference cannot be read: %s" % error]
    return problems + check_sources(data, root)


# A small tree for the checks: a catalogue, host sources under both source
# folders and in a platform folder, a reference. GOOD is consistent; each
# fault below changes one file and must give exactly its problems.
SELF_TEST_CATALOGUE = """{
  "codes": [
    {"code": "INVALID_VALUE", "constant": "kInvalidValue", "endsConnection": false},
    {"code": "STORAGE_UNAVAILABLE", "constant": "kStorageUnavailable", "endsConnection": false},
    {"code": "HOST_ERROR", "constant": "kHostErrorCode", "endsConnection": true}
  ],
  "messages": [
    {"constant": "kMsgAlpha", "code": "INVALID_VALUE", "text": "Alpha message here.", "platform": "all", "endsConnection": false},
    {"constant": "kMsgQuiet", "code": "INVALID_VALUE", "text": "Quiet message never sent.", "platform": "all", "endsConnection": false, "notSent": "an internal failure"},
    {"constant": "kMsgBravo", "code": "STORAGE_UNAVAILABLE", "text": "Bravo is busy for a moment.", "platform": "windows", "endsConnection": false, "retry": "save", "client": "bravo"},
    {"constant": "kMsgStart", "code": "STORAGE_UNAVAILABLE", "text": "Start refused here.", "platform": "windows", "endsConnection": true, "client": "start"},
    {"constant": "kMsgCharlie", "code": "HOST_ERROR", "text": "Charlie only in cmd.", "platform": "all", "endsConnection": true}
  ],
  "browser": {
    "unavailable": ["Specified native messaging host not found."],
    "exited": "Native host has exited."
  }
}
"""

SELF_TEST_TREE = {
    CATALOGUE_FILE: SELF_TEST_CATALOGUE,
    "internal/nativehost/a.cc": """
        // Uses the generated header's constants.
        return problem(kInvalidValue, kMsgAlpha); return Error(problem(kInvalidValue, kMsgQuiet));
    """,
    "internal/nativehost/windows/b.cc": """
        // "A sentence in a comment." is no message, nor is the label:
        inline constexpr std::string_view kDpapiLabel = "Label of the sealed bytes.";
        Error::Other("an internal reason"); auto s = "a \\"quoted\\" // not a comment"; // "Nor this."
        if (busy) return problem(kStorageUnavailable, kMsgBravo);
        if (start) return problem(kStorageUnavailable, kMsgStart);
    """,
    "cmd/tool/main.cc": """
        return problem(kHostErrorCode, kMsgCharlie);
    """,
    REFERENCE: """
Quoted: "Alpha message here." and "Specified native messaging host not found."

%s
| Code | Message | When | Ends the connection | Transient |
|---|---|---|---|---|
| `INVALID_VALUE` | Alpha message here. | always | no | no |
| `STORAGE_UNAVAILABLE` | Bravo is busy for a moment. | busy | no | **yes** (save) |
| `STORAGE_UNAVAILABLE` | Start refused here. | at start | yes | no |
| `HOST_ERROR` | Charlie only in cmd. | fault | yes | no |
%s

%s
| `lastError` message | When | Client error |
|---|---|---|
| Specified native messaging host not found. | no manifest | `HostUnavailableError` |
| Native host has exited. | gone | `HostExitedError` |
%s
""" % (CATALOGUE + BROWSER),
}

ALPHA_ROW = "| `INVALID_VALUE` | Alpha message here. | always | no | no |\n"
BRAVO_ROW = "| `STORAGE_UNAVAILABLE` | Bravo is busy for a moment. | busy | no | **yes** (save) |\n"
BRAVO = '"text": "Bravo is busy for a moment.", "platform": "windows", "endsConnection": false, "retry": "save", "client": "bravo"'

# name, file, text replaced, replacement, the problems expected (each a start of one line)
SELF_TEST_FAULTS = [
    # The reference against the catalogue.
    ("a message the reference does not list", REFERENCE, "| `HOST_ERROR` | Charlie only in cmd. | fault | yes | no |\n", "",
     ["missing from the reference's catalogue: 'Charlie only in cmd.'"]),
    ("a listed message the catalogue lacks", REFERENCE, ALPHA_ROW, ALPHA_ROW + "| `INVALID_VALUE` | Delta not in the code. | never | no | no |\n",
     ["in the reference's catalogue but not in %s: 'Delta not in the code.'" % CATALOGUE_FILE]),
    ("a message listed twice", REFERENCE, ALPHA_ROW, ALPHA_ROW + ALPHA_ROW,
     ["the reference's catalogue lists 'Alpha message here.' twice", "the reference's catalogue lists the messages in another order"]),
    ("a listed message never sent", REFERENCE, ALPHA_ROW, ALPHA_ROW + "| `INVALID_VALUE` | Quiet message never sent. | never | no | no |\n",
     ["the reference lists a message the host never sends: 'Quiet message never sent.'"]),
    ("a listed message with another code", REFERENCE, "| `INVALID_VALUE` | Alpha", "| `HOST_ERROR` | Alpha",
     ["the reference's 'Alpha message here.': Code says 'HOST_ERROR'"]),
    ("a listed message that ends the connection", REFERENCE, "| always | no | no |", "| always | yes | no |",
     ["the reference's 'Alpha message here.': Ends the connection says True"]),
    ("a transient message listed as final", REFERENCE, "| busy | no | **yes** (save) |", "| busy | no | no |",
     ["the reference's 'Bravo is busy for a moment.': Transient says None"]),
    ("a final message listed as a conflict", REFERENCE, "| always | no | no |", "| always | no | no: a conflict |",
     ["the reference's 'Alpha message here.': Transient says True"]),
    ("rows in another order", REFERENCE, ALPHA_ROW + BRAVO_ROW, BRAVO_ROW + ALPHA_ROW,
     ["the reference's catalogue lists the messages in another order"]),
    ("a quoted sentence that is no message", REFERENCE, "Quoted:", 'Quoted: "Echo is quoted but no message." and',
     ["quoted in the reference but neither a host nor a listed browser message: 'Echo is quoted but no message.'"]),
    ("a browser text the table lacks", CATALOGUE_FILE, '"unavailable": [', '"unavailable": ["Failed to start native messaging host.", ',
     ["browser unavailable texts"]),
    ("a browser exited text the table lacks", CATALOGUE_FILE, '"exited": "Native host has exited."', '"exited": "Native host went away."',
     ["browser exited text 'Native host went away.'"]),
    # The sources against the catalogue.
    ("a message defined in a source", "cmd/tool/main.cc", "return", 'inline constexpr std::string_view kMsgEcho = "Echo.";\n        return',
     ["cmd/tool/main.cc: defines kMsgEcho"]),
    ("a message written in place", "cmd/tool/main.cc", "return problem(kHostErrorCode, kMsgCharlie);",
     'return problem(kHostErrorCode, kMsgCharlie);  // "Not this comment."\n        return problem(kHostErrorCode, "Echo written in place.");',
     ["cmd/tool/main.cc:3: a message written in place, 'Echo written in place.'"]),
    ("a constant no source uses", "cmd/tool/main.cc", "kMsgCharlie", "kMsgAlpha",
     ["kMsgCharlie is used by no source of the host"]),
    ("a platform's constant used only outside its folder", "internal/nativehost/windows/b.cc", "kMsgBravo", "kMsgAlpha",
     ["kMsgBravo (platform windows) is used by no source in internal/nativehost/windows/"]),
    # The catalogue's own rules.
    ("a message with an unknown code", CATALOGUE_FILE, '"code": "INVALID_VALUE", "text": "Alpha', '"code": "INVALID_THING", "text": "Alpha',
     [CATALOGUE_FILE + ": message kMsgAlpha: unknown code 'INVALID_THING'"]),
    ("a text twice", CATALOGUE_FILE, '"Charlie only in cmd."', '"Alpha message here."',
     [CATALOGUE_FILE + ": message kMsgCharlie: text listed twice"]),
    ("a constant not named kMsg", CATALOGUE_FILE, '"constant": "kMsgAlpha"', '"constant": "kAlpha"',
     [CATALOGUE_FILE + ": message kAlpha: the constant is named kMsg"]),
    ("a text that is no sentence", CATALOGUE_FILE, '"Alpha message here."', '"alpha message here"',
     [CATALOGUE_FILE + ": message kMsgAlpha: the text is one English sentence"]),
    ("an unknown platform", CATALOGUE_FILE, '"platform": "windows", "endsConnection": true', '"platform": "beos", "endsConnection": true',
     [CATALOGUE_FILE + ": message kMsgStart: platform 'beos'"]),
    ("a message that does not end the connection under a code that always does", CATALOGUE_FILE,
     '"Charlie only in cmd.", "platform": "all", "endsConnection": true', '"Charlie only in cmd.", "platform": "all", "endsConnection": false',
     [CATALOGUE_FILE + ": message kMsgCharlie: every HOST_ERROR message ends the connection"]),
    ("a retried message the client does not know", CATALOGUE_FILE, BRAVO, BRAVO.replace(', "client": "bravo"', ""),
     [CATALOGUE_FILE + ": message kMsgBravo: the client must recognise it"]),
    ("a retry of another operation", CATALOGUE_FILE, '"retry": "save"', '"retry": "load"',
     [CATALOGUE_FILE + ": message kMsgBravo: retry is save or delete"]),
    ("a retried conflict", CATALOGUE_FILE, '"retry": "save"', '"retry": "save", "conflict": true',
     [CATALOGUE_FILE + ": message kMsgBravo: a conflict is never retried"]),
    ("a client name twice", CATALOGUE_FILE, '"client": "start"', '"client": "bravo"',
     [CATALOGUE_FILE + ": message kMsgStart: client name used twice"]),
    ("a message never sent that the client knows", CATALOGUE_FILE, '"notSent": "an internal failure"', '"notSent": "an internal failure", "client": "quiet"',
     [CATALOGUE_FILE + ": message kMsgQuiet: a message never sent is not retried"]),
    ("an unknown member", CATALOGUE_FILE, '"client": "start"', '"client": "start", "transient": true',
     [CATALOGUE_FILE + ": message kMsgStart: unknown member transient"]),
    ("a catalogue that is no JSON", CATALOGUE_FILE, '"codes": [', '"codes": [,',
     [CATALOGUE_FILE + ": not JSON"]),
]


def write_tree(root, files):
    for name, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
        with open(os.path.join(root, name), "w", encoding="utf-8") as f:
            f.write(text)


def self_test_trees():
    """Runs check() on the built-in tree and on each fault; returns the failures."""
    failures = []

    def run(files):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, files)
            return check(root)

    problems = run(SELF_TEST_TREE)
    if problems:
        failures.append("the consistent tree: %r" % problems)
    for name, file, old, new, expected in SELF_TEST_FAULTS:
        if old not in SELF_TEST_TREE[file]:
            failures.append("%s: the fault cannot be made" % name)
            continue
        problems = run(dict(SELF_TEST_TREE, **{file: SELF_TEST_TREE[file].replace(old, new, 1)}))
        unmatched = [p for p in problems if not any(p.startswith(e) for e in expected)]
        missing = [e for e in expected if not any(p.startswith(e) for p in problems)]
        if unmatched or missing:
            failures.append("%s: missing %r, unexpected %r" % (name, missing, unmatched))
    return failures


def self_test_generators():
    """The C++ header of the built-in catalogue, and the client generator's
    --check on a current and a stale copy (when Node.js is there)."""
    failures = []
    data = json.loads(SELF_TEST_CATALOGUE)
    common, windows = gen_messages.cxx_header(data, "all"), gen_messages.cxx_header(data, "windows")
    for want, text, where in (
        ('inline constexpr std::string_view kMsgAlpha = "Alpha message here.";', common, "all"),
        ('static_assert(kHostErrorCode == "HOST_ERROR");', common, "all"),
        ('inline constexpr std::string_view kMsgBravo = "Bravo is busy for a moment.";', windows, "windows"),
    ):
        if want not in text:
            failures.append("the %s header lacks %s" % (where, want))
    if "kMsgBravo" in common or "kMsgAlpha" in windows:
        failures.append("a header holds another platform's message")
    if gen_messages.cxx_literal('a "b" \\c') != '"a \\"b\\" \\\\c"':
        failures.append("a C++ literal is not escaped: %s" % gen_messages.cxx_literal('a "b" \\c'))
    node = shutil.which("node")
    script = os.path.join(os.path.dirname(HERE), "clients", "extension", "scripts", "host_messages.mjs")
    if node is None:
        print("self-test: no node on PATH: the client generator's --check is not tried")
        return failures
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, {CATALOGUE_FILE: SELF_TEST_CATALOGUE})
        copy = os.path.join(root, "clients", "extension", "scripts", "host_messages.mjs")
        os.makedirs(os.path.join(root, "clients", "extension", "src"))
        os.makedirs(os.path.dirname(copy))
        shutil.copy(script, copy)

        def run(*args):
            return subprocess.run([node, copy, *args], capture_output=True, text=True).returncode

        target = os.path.join(root, "clients", "extension", "src", "host_messages.ts")
        if run() != 0 or run("--check") != 0:
            failures.append("the client generator fails on the built-in catalogue")
        else:
            with open(target, encoding="utf-8") as f:
                text = f.read()
            if "bravo: { code: 'STORAGE_UNAVAILABLE', message: 'Bravo is busy for a moment.', retry: 'save' }" not in text:
                failures.append("the client's copy lacks the retried message: %s" % text)
            with open(target, "w", encoding="utf-8") as f:
                f.write(text.replace("retry: 'save'", "retry: 'delete'"))
            if run("--check") == 0:
                failures.append("the client generator's --check passes a stale copy")
    return failures


def self_test():
    failures = self_test_trees() + self_test_generators()
    for line in failures:
        print("self-test:", line)
    print("self-test: %d faults tried, %s" % (len(SELF_TEST_FAULTS), "failed" if failures else "passed"))
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(HERE))
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    problems = check(args.root)
    for line in problems:
        print(line)
    print("protocol reference: %s" % ("%d problems" % len(problems) if problems else "true to " + CATALOGUE_FILE))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

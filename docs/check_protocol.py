#!/usr/bin/env python3
"""Keeps docs/protocol.md true to the host's code, and the extension client's
copies of the host's messages true to docs/protocol.md.

Every message the host can send must be listed in the reference's message
catalogue, and every message the catalogue lists must exist in the code.
Every other quoted sentence in the reference must be one of those messages or
a browser message listed in the reference's browser table.

The client keeps its copies in one file (CLIENT_COPIES): the host's error
codes, the codes after which the host ends the connection, every host
message it recognises (with its code, whether it ends the connection, and
the operation it retries), and the browser's texts for a host it could not
start. Each must agree with the catalogue's columns "Code", "Ends the
connection" and "Transient" and with the browser table; and every catalogue
row that ends the connection under a code that does not always end it, or
that is transient or a conflict, must be among the client's copies.

The host's messages are found by reading every C++ source under
internal/nativehost/ and cmd/ (no file is named: files are split and renamed
as the code grows). A message is:
  - any string constant whose name starts with kMsg, or
  - any string literal shaped like the host's messages: one English sentence
    that starts with a capital letter, holds a space and ends with a full stop.
Comments are skipped; adjacent literals ("..." "...") are joined, so a message
broken over lines counts once. Internal reasons (the strict reader's
"trailing data" and the like, Error::Other texts) are lower-case fragments
and never match. Constants that match but are never sent are listed in
NOT_SENT below, each with its reason.

Usage: check_protocol.py [--root DIR]     check the tree
       check_protocol.py --self-test      check the scanner and the checks on built-in trees
"""

import argparse
import os
import re
import sys
import tempfile

SOURCE_DIRS = ("internal/nativehost", "cmd")
SOURCE_EXTENSIONS = (".h", ".hh", ".hpp", ".cc", ".cpp", ".cxx", ".inc")
REFERENCE = "docs/protocol.md"
CLIENT_COPIES = "clients/extension/src/host_messages.ts"

# String constants that look like messages but never reach the extension.
NOT_SENT = {
    # WriteMessage's own failure: the loop ends without writing anything more.
    "kMsgResponseTooLarge": "a response that cannot be framed is never sent",
    # The optional entropy passed to DPAPI, compiled in, never written out.
    "kDpapiLabel": "the DPAPI label",
}

SENTENCE = re.compile(r"^[A-Z][^\n]* [^\n]*\.$")
# The scanner's patterns, matched at a position of the whole text (no copies).
CHAR_PREFIX = re.compile(r"(?:\bu8|\bu|\bU|\bL)$")
RAW_OPEN = re.compile(r'(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(')
PREFIXED_QUOTE = re.compile(r'(?:u8|u|U|L)"')
CATALOGUE = ("<!-- messages:begin -->", "<!-- messages:end -->")
BROWSER = ("<!-- browser-messages:begin -->", "<!-- browser-messages:end -->")
CODES = {
    "INVALID_FRAME", "INVALID_MESSAGE", "INVALID_CONFIG", "INVALID_VALUE",
    "UNAUTHORIZED_CALLER", "STORAGE_UNAVAILABLE", "HOST_ERROR",
}


def string_literals(text):
    """(literal, name) pairs of a C++ text: adjacent literals joined, comments
    skipped, escapes left as written; name is the constant the literal
    initialises (`kName = "..."`), or None."""
    out = []
    i, n = 0, len(text)
    pending = None  # [text, name] of the literal being joined
    code_since = ""  # code between the last literal and here

    def flush():
        nonlocal pending
        if pending is not None:
            out.append((pending[0], pending[1]))
            pending = None

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            continue
        if c == "'" :
            # A character literal, unless it is a digit separator (1'000).
            before = text[i - 1] if i > 0 else " "
            if not (before.isalnum() or before == "_") or CHAR_PREFIX.search(text, 0, i):
                j = i + 1
                while j < n and text[j] != "'":
                    j += 2 if text[j] == "\\" else 1
                code_since += text[i : j + 1]
                i = j + 1
                continue
        raw = RAW_OPEN.match(text, i)
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + raw.group(1) + '"'
            start = raw.end()
            j = text.find(close, start)
            value, i = text[start:j], j + len(close)
        elif c == '"' or (PREFIXED_QUOTE.match(text, i) and (i == 0 or not text[i - 1].isalnum())):
            j = text.index('"', i) + 1
            start = j
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            value, i = text[start:j], j + 1
        else:
            code_since += c
            i += 1
            continue
        # A literal: joined to the previous one when only white space lies between.
        if pending is not None and code_since.strip() == "":
            pending[0] += value
        else:
            flush()
            name = re.search(r"\b(k\w+)\s*=\s*$", code_since)
            pending = [value, name.group(1) if name else None]
        code_since = ""
    flush()
    return out


def is_message(value, name):
    """Whether a literal, initialising the constant `name` (or None), is a message the host sends."""
    return name not in NOT_SENT and ((name or "").startswith("kMsg") or SENTENCE.match(value) is not None)


def host_messages(root):
    """{message: [where, ...]} for every message the host's sources can send."""
    found = {}
    for top in SOURCE_DIRS:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for file in sorted(files):
                if not file.endswith(SOURCE_EXTENSIONS):
                    continue
                path = os.path.join(folder, file)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                for value, name in string_literals(text):
                    if is_message(value, name):
                        found.setdefault(value, []).append(os.path.relpath(path, root))
    return found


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


def catalogue(reference):
    """{message: {"code", "ends", "transient", "conflict"}} from the rows of
    the reference's message catalogue: "ends" is True when the host ends the
    connection after the message, "transient" the operation it is worth
    resending (or None), "conflict" True for the save conflict."""
    header, rows = table_rows(section(reference, CATALOGUE))
    try:
        column = {name: header.index(name) for name in ("Code", "Message", "Ends the connection", "Transient")}
    except ValueError:
        raise ValueError("the catalogue's header must name Code, Message, Ends the connection and Transient")
    listed = {}
    for cells in rows:
        code, message = cells[column["Code"]].strip("`"), cells[column["Message"]]
        if code not in CODES:
            raise ValueError("unknown error code in the catalogue: %s" % cells[column["Code"]])
        if message in listed:
            raise ValueError("listed twice: %s" % message)
        ends = cells[column["Ends the connection"]]
        if ends not in ("yes", "no"):
            raise ValueError("'Ends the connection' is yes or no: %r" % ends)
        transient = re.search(r"\*\*yes\*\* \((\w+)\)", cells[column["Transient"]])
        listed[message] = {
            "code": code,
            "ends": ends == "yes",
            "transient": transient.group(1) if transient else None,
            "conflict": "conflict" in cells[column["Transient"]],
        }
    return listed


def browser_table(reference):
    """{lastError message: client error class} from the reference's browser table."""
    header, rows = table_rows(section(reference, BROWSER))
    message, error = header.index("`lastError` message"), header.index("Client error")
    return {cells[message]: cells[error].strip("`") for cells in rows}


# The client's copies, read from TypeScript source: comments dropped, each
# `export const NAME[: type] = value` cut at the end of its value (a
# literal, or a bracketed value), and the literals inside.
TS_TOKEN = re.compile(r"""//[^\n]*|/\*.*?\*/|'(?:[^'\\\n]|\\.)*'|"(?:[^"\\\n]|\\.)*"|`(?:[^`\\]|\\.)*`|=>|[\[\]{}()=;]|[^'"`/\[\]{}()=;]+|/""", re.S)
TS_ESCAPES = {"n": "\n", "t": "\t", "'": "'", '"': '"', "\\": "\\"}
OPEN, CLOSE = "[{(", "]})"


def ts_literal(token):
    return re.sub(r"\\(.)", lambda m: TS_ESCAPES.get(m.group(1), m.group(1)), token[1:-1])


def ts_declarations(text):
    """{NAME: [tokens of its value]} for every `export const NAME` of a
    TypeScript text."""
    tokens = [t for t in TS_TOKEN.findall(text) if not t.startswith(("//", "/*")) and t.strip()]
    found = {}
    for i, token in enumerate(tokens):
        head = re.search(r"\bexport\s+const\s+(\w+)", token)
        if not head:
            continue
        j, depth = i + 1, 0
        while j < len(tokens) and not (depth == 0 and tokens[j] == "="):  # past a type annotation
            depth += (tokens[j] in OPEN) - (tokens[j] in CLOSE)
            j += 1
        start, depth = j + 1, 0
        for k in range(start, len(tokens)):
            depth += (tokens[k] in OPEN) - (tokens[k] in CLOSE)
            if depth == 0:
                found[head.group(1)] = tokens[start : k + 1]
                break
    return found


def ts_strings(tokens):
    return [ts_literal(t) for t in tokens if t[:1] in ("'", '"')]


def client_copies(root):
    """The client's copies: {"codes", "ending_codes", "messages", "unavailable",
    "exited"}; "messages" maps each message to its entry's members. Raises
    ValueError when a declaration is missing."""
    with open(os.path.join(root, CLIENT_COPIES), encoding="utf-8") as f:
        declarations = ts_declarations(f.read())
    names = ("HOST_ERROR_CODES", "CONNECTION_ENDING_CODES", "HOST_MESSAGES", "BROWSER_UNAVAILABLE_MESSAGES", "BROWSER_EXITED_MESSAGE")
    for name in names:
        if name not in declarations:
            raise ValueError("%s: %s not found" % (CLIENT_COPIES, name))
    messages = {}
    body = "".join(declarations["HOST_MESSAGES"])
    for entry in re.finditer(r"(\w+)\s*:\s*\{([^{}]*)\}", body):
        members = {}
        for member in re.finditer(r"(\w+)\s*:\s*('(?:[^'\\]|\\.)*'|\"(?:[^\"\\]|\\.)*\"|true|false)", entry.group(2)):
            value = member.group(2)
            members[member.group(1)] = ts_literal(value) if value[0] in "'\"" else value == "true"
        if "message" not in members or "code" not in members:
            raise ValueError("%s: HOST_MESSAGES.%s has no code or message" % (CLIENT_COPIES, entry.group(1)))
        messages[members["message"]] = members
    if not messages:
        raise ValueError("%s: HOST_MESSAGES holds no entry" % CLIENT_COPIES)
    return {
        "codes": ts_strings(declarations["HOST_ERROR_CODES"]),
        "ending_codes": ts_strings(declarations["CONNECTION_ENDING_CODES"]),
        "messages": messages,
        "unavailable": ts_strings(declarations["BROWSER_UNAVAILABLE_MESSAGES"]),
        "exited": ts_strings(declarations["BROWSER_EXITED_MESSAGE"]),
    }


def check_client(listed, browser, copies):
    """Problems with the client's copies against the catalogue and the browser table."""
    problems = []
    where = CLIENT_COPIES
    if sorted(copies["codes"]) != sorted(CODES):
        problems.append("%s: HOST_ERROR_CODES %s are not the host's codes %s" % (where, sorted(copies["codes"]), sorted(CODES)))
    always_ending = {
        code for code in CODES if all(row["ends"] for row in listed.values() if row["code"] == code)
        and any(row["code"] == code for row in listed.values())
    }
    if set(copies["ending_codes"]) != always_ending:
        problems.append("%s: CONNECTION_ENDING_CODES %s, but the catalogue ends the connection after every message of %s"
                        % (where, sorted(copies["ending_codes"]), sorted(always_ending)))
    for message, entry in sorted(copies["messages"].items()):
        row = listed.get(message)
        if row is None:
            problems.append("%s: not a message of the catalogue: %r" % (where, message))
            continue
        if entry["code"] != row["code"]:
            problems.append("%s: %r has the code %s, the catalogue %s" % (where, message, entry["code"], row["code"]))
        ends = row["ends"] and row["code"] not in copies["ending_codes"]
        if bool(entry.get("endsConnection")) != ends:
            problems.append("%s: %r: endsConnection should be %s" % (where, message, "set" if ends else "absent"))
        if entry.get("retry") != row["transient"]:
            problems.append("%s: %r: retry is %r, the catalogue says %r" % (where, message, entry.get("retry"), row["transient"]))
        if bool(entry.get("conflict")) != row["conflict"]:
            problems.append("%s: %r: conflict should be %s" % (where, message, "set" if row["conflict"] else "absent"))
    for message, row in sorted(listed.items()):
        needed = (row["ends"] and row["code"] not in copies["ending_codes"]) or row["transient"] or row["conflict"]
        if needed and message not in copies["messages"]:
            problems.append("%s: missing %r, which the catalogue marks as ending the connection, transient or a conflict"
                            % (where, message))
    unavailable = sorted(m for m, error in browser.items() if error == "HostUnavailableError")
    if sorted(copies["unavailable"]) != unavailable:
        problems.append("%s: BROWSER_UNAVAILABLE_MESSAGES %s, the browser table %s" % (where, sorted(copies["unavailable"]), unavailable))
    for message in copies["exited"]:
        if browser.get(message) != "HostExitedError":
            problems.append("%s: BROWSER_EXITED_MESSAGE %r is not a HostExitedError row of the browser table" % (where, message))
    return problems


def quoted_sentences(text):
    """Sentences in double quotes; a quote may run over a line break."""
    joined = re.sub(r"[ \t]*\n[ \t>]*", " ", text)
    return set(re.findall(r'"([A-Z][^"]* [^"]*\.)"', joined))


def check(root):
    """The list of problems found (empty when the reference and the client's
    copies are true), and the host's messages as host_messages gives them."""
    with open(os.path.join(root, REFERENCE), encoding="utf-8") as f:
        reference = f.read()
    sent = host_messages(root)
    listed = catalogue(reference)
    browser_rows = browser_table(reference)
    browser = quoted_sentences(section(reference, BROWSER)) | {m for m in browser_rows if SENTENCE.match(m)}
    problems = []
    for message in sorted(set(sent) - set(listed)):
        problems.append("sent by the host but not in the catalogue: %r (%s)" % (message, ", ".join(sent[message])))
    for message in sorted(set(listed) - set(sent)):
        problems.append("in the catalogue but not in the host's code: %r" % message)
    for message in sorted(quoted_sentences(reference) - set(sent) - browser):
        problems.append("quoted in the reference but neither a host nor a listed browser message: %r" % message)
    if not sent:
        problems.append("no message found under %s: wrong root?" % ", ".join(SOURCE_DIRS))
    try:
        problems += check_client(listed, browser_rows, client_copies(root))
    except (OSError, ValueError) as error:
        problems.append("the client's copies cannot be read: %s" % error)
    return problems, sent


# A small tree for the checks themselves: host sources under both source
# folders, a reference and the client's copies. GOOD is consistent; each
# fault below changes one file and must give exactly its problems.
SELF_TEST_TREE = {
    "internal/nativehost/a.h": """
        inline constexpr std::string_view kMsgAlpha = "Alpha message here.";
        inline constexpr std::string_view kMsgBravo = "Bravo is busy for a moment.";
        inline constexpr std::string_view kMsgStart = "Start refused here.";
    """,
    "cmd/tool/main.cc": """
        return problem(kHostErrorCode, "Charlie only in cmd.");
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
    CLIENT_COPIES: """
export const HOST_ERROR_CODES = ['INVALID_FRAME', 'INVALID_MESSAGE', 'INVALID_CONFIG', 'INVALID_VALUE',
  'UNAUTHORIZED_CALLER', 'STORAGE_UNAVAILABLE', 'HOST_ERROR'] as const;
// 'NOT_A_CODE' in a comment is not read.
export const CONNECTION_ENDING_CODES: readonly HostErrorCode[] = ['HOST_ERROR'];
export const HOST_MESSAGES = {
  start: { code: 'STORAGE_UNAVAILABLE', message: 'Start refused here.', endsConnection: true },
  bravo: { code: 'STORAGE_UNAVAILABLE', message: 'Bravo is busy for a moment.', retry: 'save' },
} as const satisfies Record<string, HostMessage>;
export const BROWSER_UNAVAILABLE_MESSAGES: readonly string[] = ['Specified native messaging host not found.'];
export const BROWSER_EXITED_MESSAGE = 'Native host has exited.';
""",
}

# name, file, text replaced, replacement, the problems expected (each a start of one line)
SELF_TEST_FAULTS = [
    ("a message only the host sends (found under cmd/)", REFERENCE, "| `HOST_ERROR` | Charlie only in cmd. | fault | yes | no |\n", "",
     ["sent by the host but not in the catalogue: 'Charlie only in cmd.'",
      CLIENT_COPIES + ": CONNECTION_ENDING_CODES ['HOST_ERROR'], but the catalogue ends the connection after every message of []"]),
    ("a catalogue message the host lacks", REFERENCE, "| always | no | no |\n", "| always | no | no |\n| `INVALID_VALUE` | Delta not in the code. | never | no | no |\n",
     ["in the catalogue but not in the host's code: 'Delta not in the code.'"]),
    ("a quoted sentence that is no message", REFERENCE, "Quoted:", 'Quoted: "Echo is quoted but no message." and',
     ["quoted in the reference but neither a host nor a listed browser message: 'Echo is quoted but no message.'"]),
    ("a client copy with another code", CLIENT_COPIES, "bravo: { code: 'STORAGE_UNAVAILABLE'", "bravo: { code: 'HOST_ERROR'",
     [CLIENT_COPIES + ": 'Bravo is busy for a moment.' has the code HOST_ERROR"]),
    ("a client copy of a reworded message", CLIENT_COPIES, "'Bravo is busy for a moment.'", "'Bravo is busy for a while.'",
     [CLIENT_COPIES + ": not a message of the catalogue: 'Bravo is busy for a while.'",
      CLIENT_COPIES + ": missing 'Bravo is busy for a moment.'"]),
    ("a transient message the client does not retry", CLIENT_COPIES, ", retry: 'save' }", " }",
     [CLIENT_COPIES + ": 'Bravo is busy for a moment.': retry is None"]),
    ("a start-up message the client does not know", CLIENT_COPIES, "  start: { code: 'STORAGE_UNAVAILABLE', message: 'Start refused here.', endsConnection: true },\n", "",
     [CLIENT_COPIES + ": missing 'Start refused here.'"]),
    ("a code the client ends the session on that the host does not", CLIENT_COPIES, "= ['HOST_ERROR']", "= ['HOST_ERROR', 'INVALID_VALUE']",
     [CLIENT_COPIES + ": CONNECTION_ENDING_CODES ['HOST_ERROR', 'INVALID_VALUE']"]),
    ("a browser text the client misses", CLIENT_COPIES, "['Specified native messaging host not found.']", "[]",
     [CLIENT_COPIES + ": BROWSER_UNAVAILABLE_MESSAGES []"]),
]


def self_test_trees():
    """Runs check() on the built-in tree and on each fault; returns the failures."""
    failures = []

    def run(files):
        with tempfile.TemporaryDirectory() as root:
            for name, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                    f.write(text)
            return check(root)[0]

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



def self_test():
    source = r'''
        // "This comment is not a message."
        inline constexpr std::string_view kMsgOne = "First message here.";
        inline constexpr std::string_view kMsgSplit =
            "A message broken "
            "over two lines.";
        inline constexpr std::string_view kMsgShort = "odd";   // kMsg: counted whatever its shape
        constexpr std::string_view kDpapiLabel = "Not sent: the label.";
        constexpr char kQuote = '"'; constexpr char kSlash = '\\'; int big = 1'000;
        return problem(kInvalidValue, "Written in place.");
        Error::Other("an internal reason");
        /* "Block comment sentence." */
        auto raw = R"x(Raw "quoted" text.)x";
        std::string_view line = "Version line 1.0\n";
    '''
    got = {value: name for value, name in string_literals(source)}
    expect_literals = {
        "First message here.": "kMsgOne",
        "A message broken over two lines.": "kMsgSplit",
        "odd": "kMsgShort",
        "Not sent: the label.": "kDpapiLabel",
        "Written in place.": None,
        "an internal reason": None,
        'Raw "quoted" text.': None,
        "Version line 1.0\\n": None,
    }
    failures = []
    if got != expect_literals:
        failures.append("literals: got %r" % got)
    messages = {v for v, name in got.items() if is_message(v, name)}
    expect_messages = {"First message here.", "A message broken over two lines.", "odd", "Written in place.", 'Raw "quoted" text.'}
    if messages != expect_messages:
        failures.append("messages: got %r" % sorted(messages))
    doc = ("x\n%s\n| Code | Message | When | Ends the connection | Transient |\n|---|---|---|---|---|\n"
           "| `INVALID_VALUE` | First message here. | always | no | **yes** (delete) |\n"
           "| `STORAGE_UNAVAILABLE` | Second message here. | at start | yes | no: a conflict |\n%s\n") % CATALOGUE
    expect_rows = {
        "First message here.": {"code": "INVALID_VALUE", "ends": False, "transient": "delete", "conflict": False},
        "Second message here.": {"code": "STORAGE_UNAVAILABLE", "ends": True, "transient": None, "conflict": True},
    }
    if catalogue(doc) != expect_rows:
        failures.append("catalogue: got %r" % catalogue(doc))
    failures += self_test_trees()
    for line in failures:
        print("self-test:", line)
    print("self-test: %s" % ("failed" if failures else "passed"))
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    problems, sent = check(args.root)
    for line in problems:
        print(line)
    print("protocol reference: %d host messages, %s" % (len(sent), "%d problems" % len(problems) if problems else "all listed"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Keeps docs/protocol.md true to the host's code.

Every message the host can send must be listed in the reference's message
catalogue, and every message the catalogue lists must exist in the code.
Every other quoted sentence in the reference must be one of those messages or
a browser message listed in the reference's browser table.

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
       check_protocol.py --self-test      check the scanner on built-in cases
"""

import argparse
import os
import re
import sys

SOURCE_DIRS = ("internal/nativehost", "cmd")
SOURCE_EXTENSIONS = (".h", ".hh", ".hpp", ".cc", ".cpp", ".cxx", ".inc")
REFERENCE = "docs/protocol.md"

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
    pending = None  # [text, name, end index] of the literal being joined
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


def catalogue(reference):
    """{message: code} from the rows of the reference's message catalogue."""
    listed = {}
    for line in section(reference, CATALOGUE).splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) < 3 or set(cells[0]) <= {"-", " ", ":"} or cells[0] == "Code":
            continue
        code, message = cells[0].strip("`"), cells[1]
        if code not in CODES:
            raise ValueError("unknown error code in the catalogue: %s" % cells[0])
        if message in listed:
            raise ValueError("listed twice: %s" % message)
        listed[message] = code
    return listed


def quoted_sentences(text):
    """Sentences in double quotes; a quote may run over a line break."""
    joined = re.sub(r"[ \t]*\n[ \t>]*", " ", text)
    return set(re.findall(r'"([A-Z][^"]* [^"]*\.)"', joined))


def check(root):
    """The list of problems found (empty when the reference is true), and the
    host's messages as host_messages gives them."""
    with open(os.path.join(root, REFERENCE), encoding="utf-8") as f:
        reference = f.read()
    sent = host_messages(root)
    listed = catalogue(reference)
    browser = quoted_sentences(section(reference, BROWSER)) | {
        cell.strip()
        for line in section(reference, BROWSER).splitlines()
        for cell in line.split("|")[1:2]
        if SENTENCE.match(cell.strip())
    }
    problems = []
    for message in sorted(set(sent) - set(listed)):
        problems.append("sent by the host but not in the catalogue: %r (%s)" % (message, ", ".join(sent[message])))
    for message in sorted(set(listed) - set(sent)):
        problems.append("in the catalogue but not in the host's code: %r" % message)
    for message in sorted(quoted_sentences(reference) - set(sent) - browser):
        problems.append("quoted in the reference but neither a host nor a listed browser message: %r" % message)
    if not sent:
        problems.append("no message found under %s: wrong root?" % ", ".join(SOURCE_DIRS))
    return problems, sent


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
    doc = "x\n%s\n| Code | Message | When |\n|---|---|---|\n| `INVALID_VALUE` | First message here. | always |\n%s\n" % CATALOGUE
    if catalogue(doc) != {"First message here.": "INVALID_VALUE"}:
        failures.append("catalogue: got %r" % catalogue(doc))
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

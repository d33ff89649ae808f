#!/usr/bin/env python3
"""The host's message catalogue, internal/nativehost/messages.json, read and
checked, and its C++ constants written from it.

The file is the one source of the host's error codes and messages. Its
members:

  codes      every error code, in order: "code" as sent ("INVALID_FRAME"),
             "constant" its C++ name in host_error.h ("kInvalidFrame"),
             "endsConnection" true when the host exits after every message
             of the code (the client's CONNECTION_ENDING_CODES).
  messages   every message, in the order of docs/protocol.md's catalogue:
               constant        its C++ name, kMsg...
               code            one of the codes
               text            the English sentence, exactly as sent:
                               printable ASCII, a capital letter first, a
                               full stop last
               platform        "all" (the portable core) or the one platform
                               whose code sends it ("windows", "linux")
               endsConnection  true when the host exits after sending it
               retry           optional, "save" or "delete": another process
                               held the record file for a moment, so the
                               client sends that operation again
               conflict        optional, true: a save's read-back found
                               another connection's record
               client          optional: the message's name in the client's
                               HOST_MESSAGES; required when the client must
                               recognise it (it ends the connection under a
                               code that does not always, is retried, or is
                               the conflict)
               notSent         optional: why a constant of this shape never
                               reaches the extension; such a message is in
                               no table and not in the client
               comment         optional: a comment for the C++ constant
  browser    the browser's texts the client recognises: "unavailable" (the
             browser did not start the host) and "exited" (the host went
             away), each also in docs/protocol.md's browser table.

The constants of platform "all" go to internal/nativehost/messages.h, those
of platform P to internal/nativehost/P/messages_P.h, under the output
folder; messages.h also asserts at compile time that host_error.h's code
constants hold the codes written here. A file is rewritten only when its
text changes, so an unrelated edit rebuilds nothing.

Usage: gen_messages.py DATA OUT_DIR     write the headers under OUT_DIR
"""

import json
import os
import re
import sys

PLATFORMS = ("all", "windows", "linux")
RETRY = ("save", "delete")
CONSTANT = re.compile(r"^kMsg[A-Z][A-Za-z0-9]*$")
CLIENT_NAME = re.compile(r"^[a-z][A-Za-z0-9]*$")
SENTENCE = re.compile(r"^[A-Z][\x20-\x7e]* [\x20-\x7e]*\.$")
MESSAGE_KEYS = {"constant", "code", "text", "platform", "endsConnection", "retry", "conflict", "client", "notSent", "comment"}
SOURCE = "internal/nativehost/messages.json"


def problems(data):
    """Every way `data` (the parsed file) breaks the rules above; empty when none."""
    out = []
    if not isinstance(data, dict) or set(data) - {"about"} != {"codes", "messages", "browser"}:
        return ["the catalogue must be an object of codes, messages and browser (and about)"]
    codes = {}
    for entry in data["codes"]:
        if (not isinstance(entry, dict) or set(entry) != {"code", "constant", "endsConnection"}
                or not re.match(r"^[A-Z][A-Z_]*$", str(entry.get("code")))
                or not re.match(r"^k[A-Z][A-Za-z]*$", str(entry.get("constant")))
                or not isinstance(entry.get("endsConnection"), bool)):
            out.append("a code needs code, constant and endsConnection, nothing else: %r" % (entry,))
            continue
        if entry["code"] in codes:
            out.append("code listed twice: %s" % entry["code"])
        codes[entry["code"]] = entry
    seen_constants, seen_texts, seen_clients = set(), set(), set()
    for entry in data["messages"]:
        if not isinstance(entry, dict):
            out.append("a message is an object: %r" % (entry,))
            continue
        name = entry.get("constant", "?")
        where = "message %s" % name
        for key in sorted(set(entry) - MESSAGE_KEYS):
            out.append("%s: unknown member %s" % (where, key))
        for key in ("constant", "code", "text", "platform", "endsConnection"):
            if key not in entry:
                out.append("%s: %s missing" % (where, key))
        if any(key not in entry for key in ("constant", "code", "text", "platform", "endsConnection")):
            continue
        if not CONSTANT.match(str(name)):
            out.append("%s: the constant is named kMsg and an UpperCamelCase name" % where)
        if name in seen_constants:
            out.append("%s: constant listed twice" % where)
        seen_constants.add(name)
        text = entry["text"]
        if not isinstance(text, str) or not SENTENCE.match(text):
            out.append("%s: the text is one English sentence of printable ASCII: %r" % (where, text))
        elif text in seen_texts:
            out.append("%s: text listed twice: %r" % (where, text))
        seen_texts.add(text)
        code = codes.get(entry["code"])
        if code is None:
            out.append("%s: unknown code %r" % (where, entry["code"]))
        if entry["platform"] not in PLATFORMS:
            out.append("%s: platform %r is none of %s" % (where, entry["platform"], ", ".join(PLATFORMS)))
        if not isinstance(entry["endsConnection"], bool):
            out.append("%s: endsConnection is true or false" % where)
        elif code is not None and code["endsConnection"] and not entry["endsConnection"]:
            out.append("%s: every %s message ends the connection" % (where, entry["code"]))
        if "retry" in entry and entry["retry"] not in RETRY:
            out.append("%s: retry is %s" % (where, " or ".join(RETRY)))
        if "conflict" in entry and entry["conflict"] is not True:
            out.append("%s: conflict is true or left out" % where)
        if "retry" in entry and "conflict" in entry:
            out.append("%s: a conflict is never retried" % where)
        for key in ("notSent", "comment"):
            if key in entry and not (isinstance(entry[key], str) and entry[key].strip()):
                out.append("%s: %s is a text" % (where, key))
        if "notSent" in entry and set(entry) & {"retry", "conflict", "client"}:
            out.append("%s: a message never sent is not retried, a conflict or the client's" % where)
        client = entry.get("client")
        if client is not None:
            if not (isinstance(client, str) and CLIENT_NAME.match(client)):
                out.append("%s: client is a lowerCamelCase name: %r" % (where, client))
            elif client in seen_clients:
                out.append("%s: client name used twice: %s" % (where, client))
            seen_clients.add(client)
        needed = ((entry["endsConnection"] is True and code is not None and not code["endsConnection"])
                  or "retry" in entry or "conflict" in entry)
        if needed and "notSent" not in entry and client is None:
            out.append("%s: the client must recognise it (it ends the connection, is retried or a conflict): give it a client name" % where)
    browser = data["browser"]
    if (not isinstance(browser, dict) or set(browser) != {"unavailable", "exited"}
            or not isinstance(browser["unavailable"], list)
            or not all(isinstance(t, str) and SENTENCE.match(t) for t in browser["unavailable"] + [browser["exited"]])):
        out.append("browser is an object of unavailable (a list of sentences) and exited (a sentence)")
    return out


def load(path, shown=None):
    """The parsed catalogue at `path`; ValueError naming every problem, each
    after `shown` (the path unless given)."""
    shown = shown or path
    with open(path, encoding="utf-8") as f:
        try:
            data = json.load(f)
        except json.JSONDecodeError as error:
            raise ValueError("%s: not JSON: %s" % (shown, error))
    found = problems(data)
    if found:
        raise ValueError("\n".join("%s: %s" % (shown, p) for p in found))
    return data


def header_path(platform):
    """The generated header of `platform`, relative to the output folder."""
    if platform == "all":
        return "internal/nativehost/messages.h"
    return "internal/nativehost/%s/messages_%s.h" % (platform, platform)


def cxx_literal(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def cxx_header(data, platform):
    """The text of `platform`'s header."""
    lines = [
        "// Generated by cmake/gen_messages.py from %s: edit that file, not this one." % SOURCE,
        "//",
    ]
    if platform == "all":
        lines += [
            "// The messages of the portable core, each an English sentence sent exactly",
            "// as written here with the code named above it; host_error.h holds the",
            "// codes, checked below against the catalogue's.",
        ]
    else:
        lines += [
            "// The messages only the %s platform sends, each an English sentence sent" % platform,
            "// exactly as written here with the code named above it.",
        ]
    lines += ["#pragma once", "", "#include <string_view>", ""]
    if platform == "all":
        lines += ['#include "internal/nativehost/host_error.h"', ""]
    lines += ["namespace ostrel {", ""]
    if platform == "all":
        for code in data["codes"]:
            lines.append("static_assert(%s == %s);" % (code["constant"], cxx_literal(code["code"])))
        lines.append("")
    for entry in data["messages"]:
        if entry["platform"] != platform:
            continue
        notes = [entry["code"]]
        if entry["endsConnection"]:
            notes.append("ends the connection")
        if "retry" in entry:
            notes.append("transient (%s)" % entry["retry"])
        if "conflict" in entry:
            notes.append("a conflict")
        if "notSent" in entry:
            notes = [entry["code"], "never sent: " + entry["notSent"]]
        if "comment" in entry:
            notes.append(entry["comment"])
        lines.append("// " + "; ".join(notes) + ("" if notes[-1].endswith(".") else "."))
        lines.append("inline constexpr std::string_view %s = %s;" % (entry["constant"], cxx_literal(entry["text"])))
    if lines[-1] != "":
        lines.append("")
    lines += ["}  // namespace ostrel", ""]
    return "\n".join(lines)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def main(argv):
    if len(argv) != 3:
        print(__doc__.rstrip().splitlines()[-1], file=sys.stderr)
        return 2
    try:
        data = load(argv[1])
    except (OSError, ValueError) as error:
        print(error, file=sys.stderr)
        return 1
    for platform in PLATFORMS:
        write_if_changed(os.path.join(argv[2], header_path(platform)), cxx_header(data, platform))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

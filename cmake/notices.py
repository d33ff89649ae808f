#!/usr/bin/env python3
"""Writes THIRD_PARTY_NOTICES.txt: the licence notice of every part of the
toolchain that the linker puts into the programs: native-host.exe and
ostrel-install.exe for Windows, native-host and ostrel-install for Linux.

    notices.py OUT.txt

The notices are copied from the copyright files of the Debian packages that
install those parts (/usr/share/doc/PACKAGE/copyright), so they are exactly
what Debian ships; COMPONENTS says which part of which file belongs to which
component and which of the toolchain's files (startup objects, archives, as
a link map names them) the component covers: the MinGW-w64 toolchain's by
base name, the native toolchain's by their path below /usr/lib (its base
names are the cross toolchain's too). tests/release/notices_test.py checks
the committed file against this output and every toolchain file in each
Windows program's link map against the files a component covers,
tests/release/linux_package_test.py the same for the Linux programs;
cmake/sbom.py takes the components' licences from here.
"""

import collections
import os
import re
import subprocess
import sys

Component = collections.namedtuple("Component", "name license files package source")

# The source of a component's text, in its package's copyright file:
#   ("dep5", [FILES, ...]): the machine-readable paragraphs whose Files field
#       starts with one of FILES, with their copyright and licence text;
#   ("excerpt", [(FIRST, BEFORE), ...]): the lines from the one starting with
#       FIRST up to the one starting with BEFORE, for a file in free form.
MINGW = "mingw-w64-x86-64-dev"
GCC = "gcc-mingw-w64-x86-64-posix"
NATIVE_GCC = "gcc-12-base"  # the copyright file of libstdc++-12-dev and libgcc-12-dev
GLIBC = "libc6-dev"
NATIVE_LIBS = "/usr/lib"  # where the native toolchain's files are, below which Covers names them
GCC_EXCERPT = ("excerpt", [("GCC is Copyright (C)", "On Debian GNU/Linux systems, the complete text"),
                           ("The following runtime libraries are licensed", " - libatomic"),
                           ("GCC RUNTIME LIBRARY EXCEPTION", "libquadmath/*.[hc]:")])
# clang-format off
COMPONENTS = [
    Component("MinGW-w64 runtime", "ZPL-2.1",
              ("crt2u.o", "libmingw32.a", "libmingwex.a", "libmsvcrt.a", "libkernel32.a", "libadvapi32.a"),
              MINGW, ("dep5", ["*", "mingw-w64-crt/crt/*"])),
    Component("gdtoa (in the MinGW-w64 runtime's libmingwex.a: number formatting and parsing)",
              "LicenseRef-Lucent AND LicenseRef-David-Gay", ("libmingwex.a",),
              MINGW, ("dep5", ["mingw-w64-crt/gdtoa/*", "mingw-w64-crt/gdtoa/qnan.c"])),
    Component("winpthreads (the MinGW-w64 POSIX threads library)", "MIT AND BSD-3-Clause", ("libpthread.a",),
              MINGW, ("dep5", ["mingw-w64-libraries/winpthreads/*",
                               "mingw-w64-libraries/winpthreads/include/pthread.h"])),
    Component("GCC runtime libraries (libstdc++, libgcc) in the Windows programs",
              "GPL-3.0-or-later WITH GCC-exception-3.1",
              ("libstdc++.a", "libgcc.a", "libgcc_eh.a", "crtbegin.o", "crtend.o"), GCC, GCC_EXCERPT),
    Component("GCC runtime libraries (libstdc++, libgcc) in the Linux programs",
              "GPL-3.0-or-later WITH GCC-exception-3.1",
              ("gcc/x86_64-linux-gnu/12/libstdc++.a", "gcc/x86_64-linux-gnu/12/libgcc.a",
               "gcc/x86_64-linux-gnu/12/libgcc_eh.a", "gcc/x86_64-linux-gnu/12/crtbeginS.o",
               "gcc/x86_64-linux-gnu/12/crtendS.o"), NATIVE_GCC, GCC_EXCERPT),
    Component("GNU C Library startup files and libc_nonshared.a in the Linux programs", "LGPL-2.1-or-later",
              ("x86_64-linux-gnu/Scrt1.o", "x86_64-linux-gnu/crti.o", "x86_64-linux-gnu/crtn.o",
               "x86_64-linux-gnu/libc_nonshared.a"),
              GLIBC, ("excerpt", [("* Most of the GNU C library is under", "* The utilities associated")])),
]
# clang-format on

RULE = "=" * 72
MAX_FILES_SHOWN = 4  # of a paragraph's source files; the crt's public-domain paragraph names 170
HEADER = """Third-party notices for the Ostrel native host

The Windows programs, native-host.exe and ostrel-install.exe, are linked
statically with the parts of the MinGW-w64 toolchain named below. The Linux
programs, native-host and ostrel-install, are linked statically with GCC's
runtime libraries and the GNU C Library's startup files named below, and
dynamically with the GNU C Library of the system they run on. The parts
named below are as Debian 12 ships them. Each section names the component,
its licence (an SPDX expression), the files of the toolchain it covers (the
Linux ones by their path below /usr/lib) and the Debian package its notice
is copied from (/usr/share/doc/PACKAGE/copyright). The Ostrel native host
itself is under the Apache License 2.0 (LICENSE).

The GNU General Public License, version 3, is at
https://www.gnu.org/licenses/gpl-3.0.txt; the GCC Runtime Library Exception
below lets these programs be conveyed under terms of their own.
"""


class NoticeError(Exception):
    pass


def copyright_file(package):
    return os.path.join("/usr/share/doc", package, "copyright")


def package_version(package):
    proc = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package], capture_output=True, text=True)
    if proc.returncode != 0:
        raise NoticeError("%s is not installed" % package)
    return proc.stdout


def dep5_paragraphs(text):
    """The paragraphs of a machine-readable copyright file: lists of
    (field, value lines) in order; continuation lines keep their indent."""
    paragraphs = []
    for block in re.split(r"\n\s*\n", text):
        fields = []
        for line in block.splitlines():
            if line[:1] in (" ", "\t") and fields:
                fields[-1][1].append(line)
            elif ":" in line:
                name, _, value = line.partition(":")
                fields.append((name, [value.strip()] if value.strip() else []))
        if fields:
            paragraphs.append(fields)
    return paragraphs


def dep5_notice(text, patterns, package):
    paragraphs = dep5_paragraphs(text)
    licenses = {}  # stand-alone License paragraphs: name -> text lines
    for fields in paragraphs:
        if fields[0][0] == "License" and len(fields) == 1:
            licenses[fields[0][1][0]] = fields[0][1][1:]
    out = []
    for pattern in patterns:
        found = [dict(f) for f in paragraphs if f[0][0] == "Files" and f[0][1] and f[0][1][0] == pattern]
        if len(found) != 1:
            raise NoticeError("%s's copyright file has %d paragraphs for %s" % (package, len(found), pattern))
        fields = found[0]
        name, *body = fields["License"]
        body = body or licenses.get(name)
        if body is None:
            raise NoticeError("%s's copyright file has no text of the licence %s" % (package, name))
        files = " ".join(fields["Files"]).split()
        more = " and %d more (the package's copyright file lists them)" % (len(files) - MAX_FILES_SHOWN)
        out.append("Files: %s%s" % (" ".join(files[:MAX_FILES_SHOWN]), more if len(files) > MAX_FILES_SHOWN else ""))
        out.extend("Copyright: %s" % v.strip() for v in fields.get("Copyright", []))
        out.append("License: %s" % name)
        out.extend("  " + ("" if line.strip() == "." else line.strip()) for line in body)
        out.append("")
    return out


def excerpt_notice(text, ranges, package):
    lines = text.splitlines()
    out = []
    for first, before in ranges:
        starts = [i for i, line in enumerate(lines) if line.startswith(first)]
        if len(starts) != 1:
            raise NoticeError("%s's copyright file has %d lines starting %r" % (package, len(starts), first))
        ends = [i for i in range(starts[0] + 1, len(lines)) if lines[i].startswith(before)]
        if not ends:
            raise NoticeError("%s's copyright file has no line starting %r after %r" % (package, before, first))
        part = [line.rstrip() for line in lines[starts[0]:ends[0]]]
        while part and not part[-1]:
            part.pop()
        out.extend(part + [""])
    return out


def notice(component):
    with open(copyright_file(component.package), encoding="utf-8") as f:
        text = f.read()
    kind, what = component.source
    body = (dep5_notice if kind == "dep5" else excerpt_notice)(text, what, component.package)
    return [
        RULE,
        component.name,
        "Licence: %s" % component.license,
        "Covers: %s" % " ".join(component.files),
        "From: Debian package %s %s" % (component.package, package_version(component.package)),
        RULE,
        "",
        *body,
    ]


def document():
    lines = HEADER.splitlines() + [""]
    for component in COMPONENTS:
        lines.extend(notice(component))
    return "\n".join(lines).rstrip("\n") + "\n"


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: notices.py OUT.txt")
    try:
        text = document()
    except (OSError, NoticeError) as e:
        sys.exit("notices.py: %s" % e)
    with open(argv[1], "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv)

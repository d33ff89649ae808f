#!/usr/bin/env python3
"""The project's version is written once, in CMakeLists.txt; every place that
shows it must show the same. Each place is one row of PLACES: a name and a
function that reads the version found there. The host manifest's
"description" and the Settings entry's DisplayVersion are checked where the
installer writes them, by e2e/install_test.py, against the same CMake version.

Environment (set by CTest): OSTREL_VERSION (CMake's version),
OSTREL_HOST_EXE, OSTREL_INSTALLER_EXE, OSTREL_ECHO_EXE, OSTREL_ZIP.
"""

import json
import os
import re
import unittest

import release_support as rs
from release_support import hostlib

CLIENT = os.path.join(rs.ROOT, "clients", "extension")
VERSION_LINE = re.compile(rb"Ostrel native host (\S+) \(C\+\+\)\n")

setUpModule, tearDownModule = hostlib.wine_session_for_module(rs.ECHO_EXE)


def version_line():
    status, out, _ = hostlib.run_program(rs.HOST_EXE, ["--version"])
    match = VERSION_LINE.fullmatch(out)
    return match.group(1).decode() if status == 0 and match else "no version line: %r" % out


def resource_text(exe, field):
    return lambda: rs.version_resource(exe)["strings"].get(field)


def resource_numbers(exe, field):
    """The fixed numeric field as "a.b.c", when its fourth number is 0."""

    def read():
        a, b, c, d = rs.version_resource(exe)[field]
        return "%d.%d.%d" % (a, b, c) if d == 0 else "%d.%d.%d.%d" % (a, b, c, d)

    return read


def product_name():
    """kProductName as the build generated it into version.h."""
    with open(os.path.join(rs.BUILD, "generated", "internal", "nativehost", "version.h"), encoding="utf-8") as f:
        return re.search(r'kProductName = "([^"]*)"', f.read()).group(1)


def zip_name():
    match = re.fullmatch(r"ostrel-native-host-(.+)-win64\.zip", os.path.basename(rs.ZIP))
    return match.group(1) if match and os.path.isfile(rs.ZIP) else "no zip at %s" % rs.ZIP


def json_field(name, *path):
    def read():
        with open(os.path.join(CLIENT, name), encoding="utf-8") as f:
            value = json.load(f)
        for key in path:
            value = value[key]
        return value

    return read


def changelog_release():
    """The newest release heading of CHANGELOG.md ("## [X.Y.Z] - date")."""
    with open(os.path.join(rs.ROOT, "CHANGELOG.md"), encoding="utf-8") as f:
        for line in f:
            match = re.match(r"## \[(\d[^\]]*)\] - \d{4}-\d{2}-\d{2}$", line.rstrip("\n"))
            if match:
                return match.group(1)
    return "no release heading"


PLACES = [
    ("native-host.exe --version", version_line),
    *[
        (f"{os.path.basename(exe)} {field} {kind}", read(exe, field))
        for exe in (rs.HOST_EXE, rs.INSTALLER_EXE)
        for field in ("FileVersion", "ProductVersion")
        for kind, read in (("text", resource_text), ("numbers", resource_numbers))
    ],
    ("the package zip's name", zip_name),
    ("clients/extension/package.json", json_field("package.json", "version")),
    ("clients/extension/package-lock.json", json_field("package-lock.json", "version")),
    ("clients/extension/package-lock.json root package", json_field("package-lock.json", "packages", "", "version")),
    ("CHANGELOG.md's newest release", changelog_release),
]


class OneVersionTest(unittest.TestCase):
    def test_every_place_shows_cmakes_version(self):
        self.assertRegex(rs.VERSION, r"^\d+\.\d+\.\d+$")
        for place, read in PLACES:
            with self.subTest(place):
                self.assertEqual(read(), rs.VERSION)

    def test_version_resources_name_the_product_and_the_program(self):
        for exe in (rs.HOST_EXE, rs.INSTALLER_EXE):
            with self.subTest(os.path.basename(exe)):
                strings = rs.version_resource(exe)["strings"]
                program = os.path.basename(exe)
                self.assertEqual(strings["OriginalFilename"], program)
                self.assertEqual(strings["InternalName"], program[: -len(".exe")])
                self.assertEqual(strings["ProductName"], product_name())
                self.assertEqual(strings["CompanyName"], "Ostrel")
                self.assertTrue(strings["FileDescription"].startswith("Ostrel native host"))
                self.assertRegex(strings["LegalCopyright"], r"^Copyright \(C\) \d{4} Ostrel$")


if __name__ == "__main__":
    unittest.main(verbosity=2)

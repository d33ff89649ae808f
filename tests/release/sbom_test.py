#!/usr/bin/env python3
"""The bill of materials against what the build used, found another way than
cmake/sbom.py finds it: the compiler driver says which runtime files and
headers it links and compiles in, dpkg says which package (and version)
installed each, and the document must name exactly those packages, at the
versions installed now, and the preset's own compiler among the build tools.

Environment (set by CTest): OSTREL_BUILD_DIR, OSTREL_VERSION, OSTREL_CXX, OSTREL_RC.
"""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import release_support as rs

# What the programs link from the toolchain (-municode: the wide-character
# startup object) and headers whose code they compile in.
RUNTIME_FILES = ["libstdc++.a", "libgcc.a", "libgcc_eh.a", "libpthread.a", "libmingwex.a", "libmsvcrt.a",
                 "crt2u.o", "crtbegin.o"]
HEADERS = ["string", "windows.h"]


def driver_file(name):
    path = subprocess.run([rs.CXX, "-print-file-name=" + name], capture_output=True, text=True, check=True).stdout.strip()
    if not os.path.isabs(path):
        raise AssertionError("%s does not know %s" % (rs.CXX, name))
    return path


def header_file(name):
    """Where the compiler finds <name>: the first file of its dependency list."""
    out = subprocess.run([rs.CXX, "-x", "c++", "-M", "-"], input="#include <%s>\n" % name,
                         capture_output=True, text=True, check=True).stdout
    return out.split(":", 1)[1].replace("\\\n", " ").split()[0]


def driver_prog(name):
    return subprocess.run([rs.CXX, "-print-prog-name=" + name], capture_output=True, text=True, check=True).stdout.strip()


class SbomTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "sbom.json")
            subprocess.run(["python3", os.path.join(rs.ROOT, "cmake", "sbom.py"), rs.BUILD, out], check=True)
            with open(out, encoding="utf-8") as f:
                cls.text = f.read()
        cls.doc = json.loads(cls.text)
        cls.packages = {p["SPDXID"]: p for p in cls.doc["packages"]}
        cls.by_name = {p["name"]: p for p in cls.doc["packages"]}
        cls.relations = {(r["spdxElementId"], r["relationshipType"], r["relatedSpdxElement"])
                         for r in cls.doc["relationships"]}
        described = [b for a, kind, b in cls.relations if a == "SPDXRef-DOCUMENT" and kind == "DESCRIBES"]
        cls.product = next(cls.packages[b] for b in described if cls.packages[b]["name"] == "ostrel-native-host")

    def related(self, kind):
        """Names of the packages in `kind` relation with the programs."""
        me = self.product["SPDXID"]
        return {self.packages[b if a == me else a]["name"]
                for a, k, b in self.relations if k == kind and me in (a, b)}

    def assertInstalled(self, package):
        self.assertIn(package, self.by_name)
        self.assertEqual(self.by_name[package]["versionInfo"], rs.installed_version(package))

    def test_describes_the_programs_at_cmakes_version(self):
        self.assertEqual((self.doc["spdxVersion"], self.doc["dataLicense"]), ("SPDX-2.3", "CC0-1.0"))
        self.assertEqual(self.product["versionInfo"], rs.VERSION)

    def test_names_exactly_the_packages_compiled_in_at_their_installed_versions(self):
        compiled_in = {rs.package_of(driver_file(n)) for n in RUNTIME_FILES}
        compiled_in |= {rs.package_of(header_file(n)) for n in HEADERS}
        self.assertEqual(self.related("STATIC_LINK"), compiled_in)
        for package in sorted(compiled_in):
            with self.subTest(package):
                self.assertInstalled(package)

    def test_names_the_presets_compiler_linker_and_resource_compiler_as_build_tools(self):
        tools = {rs.package_of(path) for path in (
            shutil.which(rs.CXX), driver_prog("cc1plus"), driver_prog("ld"), shutil.which(rs.RC))}
        self.assertLessEqual(tools, self.related("BUILD_TOOL_OF"))
        for package in sorted(tools):
            with self.subTest(package):
                self.assertInstalled(package)

    def test_holds_no_path_of_this_machine(self):
        for folder in (rs.ROOT, os.path.realpath(rs.BUILD), "/usr/"):
            self.assertNotIn(folder, self.text)


if __name__ == "__main__":
    unittest.main(verbosity=2)

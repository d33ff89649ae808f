#!/usr/bin/env python3
"""The bills of materials against what the build used, found another way than
cmake/sbom.py finds it: the compiler driver says which runtime files and
headers it links and compiles in, dpkg says which package (and version)
installed each, and the document must name exactly those packages, at the
versions installed now, and the preset's own compiler among the build tools;
the client's build tools are the TypeScript compiler the lockfile pins, npm
and Node.js. What scanners match on is there: every shipped file's checksums,
licences from the records that name them, suppliers, purls (Debian ones with
their source package), the product's CPE and the commit. The CycloneDX
document passes its published schema (tests/release/schemas/, from the npm
package @cyclonedx/cdxgen) and names the same packages as the SPDX one.

Environment (set by CTest): OSTREL_BUILD_DIR, OSTREL_VERSION, OSTREL_CXX, OSTREL_RC.
"""

import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import urllib.parse
import zipfile

import jsonschema

import release_support as rs

# What the programs link from the toolchain (-municode: the wide-character
# startup object) and headers whose code they compile in.
RUNTIME_FILES = ["libstdc++.a", "libgcc.a", "libgcc_eh.a", "libpthread.a", "libmingwex.a", "libmsvcrt.a",
                 "crt2u.o", "crtbegin.o"]
HEADERS = ["string", "windows.h"]
CLIENT = os.path.join(rs.ROOT, "clients", "extension")
SCHEMAS = os.path.join(rs.ROOT, "tests", "release", "schemas")
CYCLONEDX_SCHEMA = "http://cyclonedx.org/schema/bom-1.5.schema.json"


def cyclonedx_validator():
    """A validator of CycloneDX 1.5 that finds the schemas it refers to in
    SCHEMAS, never on the web."""
    store = {}
    for path in glob.glob(os.path.join(SCHEMAS, "*.schema.json")):
        with open(path, encoding="utf-8") as f:
            schema = json.load(f)
        store[schema["$id"]] = schema
    schema = store[CYCLONEDX_SCHEMA]
    jsonschema.Draft7Validator.check_schema(schema)
    return jsonschema.Draft7Validator(schema, resolver=jsonschema.RefResolver.from_schema(schema, store=store),
                                      format_checker=jsonschema.FormatChecker())


def digests(data):
    return {"SHA1": hashlib.sha1(data).hexdigest(), "SHA256": hashlib.sha256(data).hexdigest()}


def source_package(package):
    """(source package, its version) as dpkg records them."""
    out = subprocess.run(["dpkg-query", "-W", "-f", "${source:Package}\t${source:Version}", package],
                         capture_output=True, text=True, check=True).stdout
    return tuple(out.split("\t"))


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
        cls.shipped = [rs.ZIP, rs.HOST_EXE, rs.INSTALLER_EXE]
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run(["python3", os.path.join(rs.ROOT, "cmake", "sbom.py"), rs.BUILD, tmp, *cls.shipped],
                           check=True)
            (spdx,) = glob.glob(os.path.join(tmp, "*.spdx.json"))
            (cyclonedx,) = glob.glob(os.path.join(tmp, "*.cdx.json"))
            with open(spdx, encoding="utf-8") as f:
                cls.text = f.read()
            with open(cyclonedx, encoding="utf-8") as f:
                cls.cdx_text = f.read()
        cls.doc = json.loads(cls.text)
        cls.cdx = json.loads(cls.cdx_text)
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

    def test_names_what_builds_the_client_with_the_lockfiles_typescript(self):
        with open(os.path.join(CLIENT, "package-lock.json"), encoding="utf-8") as f:
            locked = json.load(f)["packages"]["node_modules/typescript"]
        client = self.by_name["@ostrel/extension-client"]
        tools = {self.packages[a]["name"] for a, kind, b in self.relations
                 if kind == "BUILD_TOOL_OF" and b == client["SPDXID"]}
        self.assertEqual(tools, {"typescript", "npm", "nodejs"})
        self.assertEqual(self.by_name["typescript"]["versionInfo"], locked["version"])
        self.assertEqual(self.by_name["typescript"]["licenseDeclared"], locked["license"])

    def test_every_shipped_file_has_its_checksums(self):
        expected = {}
        for path in self.shipped:
            with open(path, "rb") as f:
                expected[os.path.basename(path)] = digests(f.read())
            if path.endswith(".zip"):
                with zipfile.ZipFile(path) as z:
                    for entry in z.infolist():
                        expected["%s/%s" % (os.path.basename(path), entry.filename)] = digests(z.read(entry))
        self.assertIn("%s/THIRD_PARTY_NOTICES.txt" % os.path.basename(rs.ZIP), expected)
        spdx = {f["fileName"][2:]: {c["algorithm"]: c["checksumValue"] for c in f["checksums"]}
                for f in self.doc["files"]}
        cdx = {c["name"]: {h["alg"].replace("-", ""): h["content"] for h in c["hashes"]}
               for c in self.cdx["components"] if c["type"] == "file"}
        self.assertEqual(spdx, expected)
        self.assertEqual(cdx, expected)
        self.assertEqual({c["algorithm"]: c["checksumValue"] for c in self.product["checksums"]},
                         expected[os.path.basename(rs.ZIP)])

    def test_licences_come_from_the_packages_records(self):
        with open(os.path.join(CLIENT, "package.json"), encoding="utf-8") as f:
            client_license = json.load(f)["license"]
        self.assertEqual(client_license, "Apache-2.0")
        # package, the licence it must declare
        cases = [("ostrel-native-host", "Apache-2.0"), ("@ostrel/extension-client", client_license),
                 ("nodejs", "MIT")]
        for name, declared in cases:
            with self.subTest(name):
                self.assertEqual(self.by_name[name]["licenseDeclared"], declared)
        with open(os.path.join(rs.ROOT, "LICENSE"), encoding="utf-8") as f:
            self.assertIn("Apache License\n                           Version 2.0", f.read())
        # The parts linked in carry the licences of their notices.
        linked = self.related("STATIC_LINK")
        for name, expected in (("mingw-w64-x86-64-dev", ["ZPL-2.1", "MIT", "LicenseRef-Lucent"]),
                               ("g++-mingw-w64-x86-64-posix", ["GPL-3.0-or-later WITH GCC-exception-3.1"])):
            with self.subTest(name):
                self.assertIn(name, linked)
                for part in expected:
                    self.assertIn(part, self.by_name[name]["licenseConcluded"])
        # A machine-readable copyright file always names its licences.
        self.assertNotEqual(self.by_name["mingw-w64-x86-64-dev"]["licenseDeclared"], "NOASSERTION")
        defined = {e["licenseId"] for e in self.doc.get("hasExtractedLicensingInfos", [])}
        for package in self.doc["packages"]:
            for field in ("licenseConcluded", "licenseDeclared"):
                for ref in re.findall(r"LicenseRef-[A-Za-z0-9.-]+", package[field]):
                    self.assertIn(ref, defined, package["name"])

    def test_every_package_names_its_supplier_and_purl(self):
        for package in self.doc["packages"]:
            with self.subTest(package["name"]):
                self.assertRegex(package["supplier"], r"^Organization: \S")
                purls = [r["referenceLocator"] for r in package["externalRefs"] if r["referenceType"] == "purl"]
                self.assertEqual(len(purls), 1)
                if package["SPDXID"].startswith("SPDXRef-Package-deb-"):
                    purl = urllib.parse.urlsplit(purls[0])
                    qualifiers = dict(urllib.parse.parse_qsl(purl.query))
                    self.assertEqual(qualifiers["upstream"], "%s@%s" % source_package(package["name"]))
                    self.assertEqual(qualifiers["distro"], "debian-12")
        refs = {r["referenceType"]: r["referenceLocator"] for r in self.product["externalRefs"]}
        self.assertEqual(refs["purl"], "pkg:generic/ostrel-native-host@%s" % rs.VERSION)
        self.assertEqual(refs["cpe23Type"], "cpe:2.3:a:ostrel:ostrel_native_host:%s:*:*:*:*:*:*:*" % rs.VERSION)
        self.assertEqual(self.cdx["metadata"]["component"]["cpe"], refs["cpe23Type"])

    def test_names_the_commit_built(self):
        commit = subprocess.run(["git", "-C", rs.ROOT, "rev-parse", "HEAD"], capture_output=True, text=True,
                                check=True).stdout.strip()
        self.assertIn("commit %s" % commit, self.product["sourceInfo"])
        properties = {p["name"]: p["value"] for p in self.cdx["metadata"]["component"]["properties"]}
        self.assertEqual(properties["ostrel:commit"], commit)

    def test_the_spdx_document_holds_what_spdx_2_3_requires(self):
        # No published SPDX 2.3 schema is at hand (see schemas/README.md): the
        # fields it requires, and references that resolve.
        self.assertLessEqual({"spdxVersion", "dataLicense", "SPDXID", "name", "documentNamespace", "creationInfo"},
                             set(self.doc))
        self.assertRegex(self.doc["creationInfo"]["created"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        ids = [p["SPDXID"] for p in self.doc["packages"]] + [f["SPDXID"] for f in self.doc["files"]]
        self.assertEqual(len(ids), len(set(ids)))
        for spdx_id in ids:
            self.assertRegex(spdx_id, r"^SPDXRef-[A-Za-z0-9.-]+$")
        for package in self.doc["packages"]:
            with self.subTest(package["name"]):
                self.assertLessEqual({"SPDXID", "name", "downloadLocation"}, set(package))
        for f in self.doc["files"]:
            with self.subTest(f["fileName"]):
                self.assertTrue(f["fileName"].startswith("./"))
                self.assertIn("SHA1", {c["algorithm"] for c in f["checksums"]})  # SPDX 2.3 wants SHA-1
        known = set(ids) | {"SPDXRef-DOCUMENT"}
        for a, _, b in self.relations:
            self.assertLessEqual({a, b}, known)

    def test_the_cyclonedx_document_passes_its_schema(self):
        validator = cyclonedx_validator()
        self.assertEqual([e.message for e in validator.iter_errors(self.cdx)], [])
        # The validator sees faults: a licence that is no object, a hash of an unknown algorithm.
        broken = json.loads(self.cdx_text)
        broken["components"][0]["licenses"] = ["Apache-2.0"]
        broken["components"][-1]["hashes"][0]["alg"] = "CRC32"
        self.assertEqual(len(list(validator.iter_errors(broken))), 2)

    def test_both_documents_name_the_same_packages(self):
        spdx = {(p["name"], p["versionInfo"]) for p in self.doc["packages"]}
        cdx = {(c["name"], c["version"]) for c in self.cdx["components"] if c["type"] != "file"}
        component = self.cdx["metadata"]["component"]
        self.assertEqual(spdx, cdx | {(component["name"], component["version"])})

    def test_holds_no_path_of_this_machine(self):
        for text in (self.text, self.cdx_text):
            for folder in (rs.ROOT, os.path.realpath(rs.BUILD), "/usr/"):
                self.assertNotIn(folder, text)


if __name__ == "__main__":
    unittest.main(verbosity=2)

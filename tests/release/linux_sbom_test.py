#!/usr/bin/env python3
"""What the Linux programs carry is declared: the bills of materials of the
Linux build (cmake/sbom.py on it alone) name the tarball and every file in it
with its checksums, exactly the Debian packages the compiler driver says it
links and compiles in (libstdc++ and libgcc, glibc's startup files, the
headers), glibc as linked dynamically, the compiler among the build tools,
the licences of what is linked in, and the CPE of the Linux programs; the
CycloneDX document passes its schema. THIRD_PARTY_NOTICES.txt covers every
toolchain file in the programs' link maps with a notice from the package
that installed it.

Environment (set by CTest): OSTREL_LINUX_BUILD_DIR, OSTREL_LINUX_HOST,
OSTREL_TARBALL, OSTREL_VERSION, OSTREL_LINUX_CXX.
"""

import glob
import hashlib
import json
import os
import shlex
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

import release_support as rs
from notices_test import sections, toolchain_inputs
from sbom_test import cyclonedx_validator

sys.path.insert(0, os.path.join(rs.ROOT, "cmake"))
import notices  # noqa: E402

BUILD = os.environ["OSTREL_LINUX_BUILD_DIR"]
HOST = os.environ["OSTREL_LINUX_HOST"]
TARBALL = os.environ["OSTREL_TARBALL"]
CXX = os.environ.get("OSTREL_LINUX_CXX", "g++")
PRODUCT = "ostrel-native-host-linux-x86_64"
# What the programs link from the toolchain, and headers whose code they compile in.
RUNTIME_FILES = ["libstdc++.a", "libgcc_eh.a", "crtbeginS.o", "Scrt1.o", "crti.o", "libc_nonshared.a"]
HEADERS = ["string", "stddef.h", "stdio.h", "linux/limits.h", "libsecret/secret.h", "glib.h"]
GCC_RUNTIME = "GPL-3.0-or-later WITH GCC-exception-3.1"
GLIBC_STARTUP = "LGPL-2.1-or-later"


def driver_file(name):
    path = subprocess.run([CXX, "-print-file-name=" + name], capture_output=True, text=True, check=True).stdout.strip()
    if not os.path.isabs(path):
        raise AssertionError("%s does not know %s" % (CXX, name))
    return path


def header_file(name):
    """Where the compiler finds <name>, with libsecret's include folders (the
    first file of its dependency list that has that name: before it comes
    the header GCC includes in every file)."""
    flags = subprocess.run(["pkg-config", "--cflags", "libsecret-1"], capture_output=True, text=True,
                           check=True).stdout
    out = subprocess.run([CXX, *shlex.split(flags), "-x", "c++", "-M", "-"], input="#include <%s>\n" % name,
                         capture_output=True, text=True, check=True).stdout
    return next(p for p in out.split(":", 1)[1].replace("\\\n", " ").split() if p.endswith("/" + name))


def loader_package(library):
    """The package of the library the dynamic loader finds for the host, by
    the path it gives (dpkg knows /lib, not where /lib leads)."""
    out = subprocess.run(["ldd", HOST], capture_output=True, text=True, check=True).stdout
    (path,) = [line.split(" => ")[1].split(" (")[0] for line in out.splitlines()
               if line.strip().startswith(library + " => ")]
    owner = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True, check=True).stdout
    return owner.split(":")[0]


def digests(data):
    return {"SHA1": hashlib.sha1(data).hexdigest(), "SHA256": hashlib.sha256(data).hexdigest()}


class LinuxSbomTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run([sys.executable, os.path.join(rs.ROOT, "cmake", "sbom.py"), BUILD, tmp, TARBALL],
                           check=True)
            (spdx,) = glob.glob(os.path.join(tmp, "*.spdx.json"))
            (cyclonedx,) = glob.glob(os.path.join(tmp, "*.cdx.json"))
            with open(spdx, encoding="utf-8") as f:
                cls.doc = json.load(f)
            with open(cyclonedx, encoding="utf-8") as f:
                cls.cdx = json.load(f)
        cls.packages = {p["SPDXID"]: p for p in cls.doc["packages"]}
        cls.by_name = {p["name"]: p for p in cls.doc["packages"]}
        cls.product = cls.by_name[PRODUCT]
        cls.relations = {(r["spdxElementId"], r["relationshipType"], r["relatedSpdxElement"])
                         for r in cls.doc["relationships"]}

    def related(self, kind):
        me = self.product["SPDXID"]
        return {self.packages[b if a == me else a]["name"]
                for a, k, b in self.relations if k == kind and me in (a, b)}

    def test_names_the_tarball_and_every_file_in_it(self):
        with open(TARBALL, "rb") as f:
            name = os.path.basename(TARBALL)
            expected = {name: digests(f.read())}
        with tarfile.open(TARBALL, "r:gz") as archive:
            for entry in archive.getmembers():
                if entry.isfile():
                    expected["%s/%s" % (name, entry.name)] = digests(archive.extractfile(entry).read())
        self.assertIn("%s/%s/native-host" % (name, name[: -len(".tar.gz")]), expected)
        spdx = {f["fileName"][2:]: {c["algorithm"]: c["checksumValue"] for c in f["checksums"]}
                for f in self.doc["files"]}
        self.assertEqual(spdx, expected)
        self.assertEqual(self.product["packageFileName"], name)
        self.assertEqual({c["algorithm"]: c["checksumValue"] for c in self.product["checksums"]}, expected[name])
        contained = {b for a, kind, b in self.relations if a == self.product["SPDXID"] and kind == "CONTAINS"}
        self.assertEqual(len(contained), len(expected))

    def test_names_exactly_the_packages_linked_and_compiled_in(self):
        compiled_in = {rs.package_of(driver_file(n)) for n in RUNTIME_FILES}
        compiled_in |= {rs.package_of(header_file(n)) for n in HEADERS}
        self.assertEqual(self.related("STATIC_LINK"), compiled_in)
        self.assertEqual(self.related("DYNAMIC_LINK"), {loader_package("libc.so.6")})
        for package in sorted(compiled_in | self.related("DYNAMIC_LINK")):
            with self.subTest(package):
                self.assertEqual(self.by_name[package]["versionInfo"], rs.installed_version(package))

    def test_names_the_compiler_and_linker_as_build_tools(self):
        prog = lambda name: subprocess.run([CXX, "-print-prog-name=" + name], capture_output=True, text=True,  # noqa: E731
                                           check=True).stdout.strip()
        tools = {rs.package_of(shutil.which(p) or p) for p in (CXX, prog("cc1plus"), prog("ld"))}
        self.assertLessEqual(tools, self.related("BUILD_TOOL_OF"))

    def test_what_is_linked_in_carries_its_notices_licence(self):
        # package, a licence its licenseConcluded must hold
        cases = [("libstdc++-12-dev", GCC_RUNTIME), ("libgcc-12-dev", GCC_RUNTIME), ("libc6-dev", GLIBC_STARTUP)]
        for name, licence in cases:
            with self.subTest(name):
                self.assertIn(licence, self.by_name[name]["licenseConcluded"])

    def test_the_linux_programs_have_a_cpe_of_their_own(self):
        refs = {r["referenceType"]: r["referenceLocator"] for r in self.product["externalRefs"]}
        self.assertEqual(refs["cpe23Type"], "cpe:2.3:a:ostrel:ostrel_native_host:%s:*:*:*:*:linux:x86_64:*" % rs.VERSION)
        self.assertEqual(refs["purl"], "pkg:generic/%s@%s" % (PRODUCT, rs.VERSION))

    def test_the_cyclonedx_document_passes_its_schema_and_names_the_same(self):
        validator = cyclonedx_validator()
        self.assertEqual([e.message for e in validator.iter_errors(self.cdx)], [])
        main = self.cdx["metadata"]["component"]
        self.assertEqual(main["name"], PRODUCT)
        self.assertEqual({h["alg"].replace("-", ""): h["content"] for h in main["hashes"]},
                         {c["algorithm"]: c["checksumValue"] for c in self.product["checksums"]})
        depends = {d["ref"]: set(d["dependsOn"]) for d in self.cdx["dependencies"]}
        self.assertEqual({self.packages[ref]["name"] for ref in depends[main["bom-ref"]]},
                         self.related("STATIC_LINK") | self.related("DYNAMIC_LINK"))


class LinuxNoticesTest(unittest.TestCase):
    def test_every_toolchain_file_linked_in_has_its_notice(self):
        with open(os.path.join(rs.ROOT, "THIRD_PARTY_NOTICES.txt"), encoding="utf-8") as f:
            titles = sections(f.read())
        covered = {}
        for component in notices.COMPONENTS:
            for name in component.files:
                covered.setdefault(os.path.join(notices.NATIVE_LIBS, name), []).append(component)
        for program in ("native-host", "ostrel-install"):
            inputs = {p for p in toolchain_inputs(os.path.join(BUILD, program + ".map"))
                      if not p.startswith(os.path.realpath(BUILD))}
            self.assertIn("Scrt1.o", {os.path.basename(p) for p in inputs})  # the map was read
            for path in sorted(inputs):
                with self.subTest(program=program, file=path):
                    self.assertIn(path, covered, "no notice covers %s" % path)
                    owner = rs.package_of(path)
                    for component in covered[path]:
                        self.assertIn(os.path.relpath(path, notices.NATIVE_LIBS), titles[component.name][1])
                        self.assertEqual(os.path.realpath(notices.copyright_file(component.package)),
                                         os.path.realpath(notices.copyright_file(owner)),
                                         "%s's notice is not from %s, which installed it" % (path, owner))


if __name__ == "__main__":
    unittest.main(verbosity=2)

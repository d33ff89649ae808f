#!/usr/bin/env python3
"""The Linux package, ostrel-native-host-<version>-linux-x86_64.tar.gz: its
entries (one folder, the programs executable, the texts not, every entry the
commit's time and owner root with no names, a ustar with a gzip header of no
name and no time), whatever modes and times the files had on disk; the two
programs as they ship (x86-64 ELF, stripped, a build ID, nothing needed but
glibc and none newer than Debian 12's, no build path in them); and the host's version line, the one the
Windows program prints and its version resource carries.

Environment (set by CTest): OSTREL_TARBALL, OSTREL_VERSION,
OSTREL_SOURCE_DATE_EPOCH, OSTREL_LINUX_BUILD_DIR, OSTREL_LINUX_HOST,
OSTREL_LINUX_INSTALLER.
"""

import os
import re
import subprocess
import sys
import tarfile
import tempfile
import unittest

import release_support as rs
from version_test import VERSION_LINE

TARBALL = os.environ["OSTREL_TARBALL"]
BUILD = os.environ["OSTREL_LINUX_BUILD_DIR"]
HOST = os.environ["OSTREL_LINUX_HOST"]
INSTALLER = os.environ["OSTREL_LINUX_INSTALLER"]
EPOCH = int(os.environ["OSTREL_SOURCE_DATE_EPOCH"])
TOP = "ostrel-native-host-%s-linux-x86_64" % rs.VERSION
TAR_FILES = os.path.join(rs.ROOT, "cmake", "tar_files.py")
# name in the folder, mode, the file it is a copy of (None: a program)
# clang-format off
ENTRIES = [
    ("",                        0o755, None),
    ("INSTALL.txt",             0o644, os.path.join(rs.ROOT, "packaging", "linux", "INSTALL.txt")),
    ("LICENSE",                 0o644, os.path.join(rs.ROOT, "LICENSE")),
    ("THIRD_PARTY_NOTICES.txt", 0o644, os.path.join(rs.ROOT, "THIRD_PARTY_NOTICES.txt")),
    ("native-host",             0o755, None),
    ("ostrel-install",          0o755, None),
]
# clang-format on
# What the programs may need at run time: glibc's own libraries.
GLIBC_LIBRARIES = {"libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "ld-linux-x86-64.so.2"}
# The newest glibc symbol version the programs may ask for: Debian 12's, which
# its GCC 12 runtime needs (arc4random, _dl_find_object) and INSTALL.txt names.
MAX_GLIBC = (2, 36)
GZIP_FLAG_NAME = 0x08  # FNAME in the gzip header's flags


def readelf(*args):
    return subprocess.run(["readelf", "--wide", *args], capture_output=True, text=True, check=True).stdout


class TarballTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tarfile.open(TARBALL, "r:gz") as archive:
            cls.members = archive.getmembers()
            cls.data = {m.name: archive.extractfile(m).read() for m in cls.members if m.isfile()}

    def test_one_folder_holds_the_programs_the_install_text_and_the_licences(self):
        self.assertEqual([m.name for m in self.members], [TOP + "/" + name if name else TOP for name, _, _ in ENTRIES])
        for name, _, source in ENTRIES:
            if source:
                with self.subTest(name), open(source, "rb") as f:
                    self.assertEqual(self.data["%s/%s" % (TOP, name)], f.read())
        self.assertEqual(self.data["%s/native-host" % TOP], open(HOST, "rb").read())
        self.assertEqual(self.data["%s/ostrel-install" % TOP], open(INSTALLER, "rb").read())

    def test_entries_carry_their_mode_root_and_the_commits_time(self):
        for member, (name, mode, _) in zip(self.members, ENTRIES):
            with self.subTest(name or "the folder"):
                self.assertEqual(member.type, tarfile.DIRTYPE if not name else tarfile.REGTYPE)
                self.assertEqual(member.mode, mode)
                self.assertEqual((member.uid, member.gid, member.uname, member.gname), (0, 0, "", ""))
                self.assertEqual(member.mtime, EPOCH)
                self.assertEqual(member.pax_headers, {})

    def test_the_gzip_header_holds_no_name_and_no_time(self):
        with open(TARBALL, "rb") as f:
            header = f.read(10)
        self.assertEqual(header[:3], b"\x1f\x8b\x08")
        self.assertFalse(header[3] & GZIP_FLAG_NAME)
        self.assertEqual(header[4:8], b"\0\0\0\0")

    def test_a_files_mode_and_time_do_not_reach_its_entry(self):
        # name, mode of the file on disk, mode of its entry
        # clang-format off
        cases = [
            ("plain",      0o644, 0o644),
            ("private",    0o600, 0o644),
            ("read-only",  0o444, 0o644),
            ("program",    0o755, 0o755),
            ("own-only",   0o700, 0o755),
            ("group-exec", 0o610, 0o755),
        ]
        # clang-format on
        outputs = []
        with tempfile.TemporaryDirectory() as tmp:
            for when in (EPOCH - 86400, EPOCH + 86400):
                files = []
                for name, mode, _ in cases:
                    path = os.path.join(tmp, name)
                    with open(path, "w") as f:
                        f.write(name)
                    os.chmod(path, mode)
                    os.utime(path, (when, when))
                    files.append(path)
                out = os.path.join(tmp, "out.tar.gz")
                subprocess.run([sys.executable, TAR_FILES, out, str(EPOCH), "top", *files], check=True)
                with open(out, "rb") as f:
                    outputs.append(f.read())
                with tarfile.open(out, "r:gz") as archive:
                    for name, mode, expected in cases:
                        with self.subTest(name, mode=oct(mode)):
                            entry = archive.getmember("top/" + name)
                            self.assertEqual((entry.mode, entry.mtime), (expected, EPOCH))
        self.assertEqual(outputs[0], outputs[1])

    def test_two_files_of_one_name_are_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            for folder in ("a", "b"):
                os.mkdir(os.path.join(tmp, folder))
                open(os.path.join(tmp, folder, "LICENSE"), "w").close()
            out = os.path.join(tmp, "out.tar.gz")
            proc = subprocess.run([sys.executable, TAR_FILES, out, str(EPOCH), "top",
                                   os.path.join(tmp, "a", "LICENSE"), os.path.join(tmp, "b", "LICENSE")],
                                  capture_output=True, text=True)
            self.assertNotEqual(proc.returncode, 0)
            self.assertIn("two files named LICENSE", proc.stderr)
            self.assertEqual(sorted(os.listdir(tmp)), ["a", "b"])  # no archive, whole or partial


class ProgramTest(unittest.TestCase):
    def test_the_programs_are_stripped_x86_64_elf_needing_only_glibc(self):
        for program in (HOST, INSTALLER):
            with self.subTest(os.path.basename(program)):
                header = readelf("--file-header", program)
                self.assertRegex(header, r"Class:\s+ELF64\n")
                self.assertRegex(header, r"Machine:\s+Advanced Micro Devices X86-64\n")
                dynamic = readelf("--dynamic", program)
                needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic))
                self.assertIn("libc.so.6", needed)
                self.assertLessEqual(needed, GLIBC_LIBRARIES)
                self.assertNotRegex(dynamic, r"\((RPATH|RUNPATH)\)")
                sections = readelf("--section-headers", program)
                self.assertNotIn(".symtab", sections)
                self.assertNotIn(".debug_", sections)
                self.assertRegex(readelf("--notes", program), r"Build ID: [0-9a-f]{40}\n")
                versions = re.findall(r"@GLIBC_(\d+)\.(\d+)", readelf("--dyn-syms", program))
                self.assertTrue(versions)
                self.assertLessEqual(max((int(a), int(b)) for a, b in versions), MAX_GLIBC)

    def test_no_build_path_is_in_the_programs(self):
        for program in (HOST, INSTALLER):
            with open(program, "rb") as f:
                data = f.read()
            for folder in {rs.ROOT, os.path.realpath(BUILD), BUILD}:
                with self.subTest(os.path.basename(program), folder=folder):
                    self.assertNotIn(folder.encode(), data)

    def test_the_host_prints_the_version_line_of_the_windows_program(self):
        proc = subprocess.run([HOST, "--version"], capture_output=True, timeout=60)
        self.assertEqual(proc.returncode, 0)
        match = VERSION_LINE.fullmatch(proc.stdout)
        self.assertIsNotNone(match, proc.stdout)
        self.assertEqual(match.group(1).decode(), rs.VERSION)
        # The product name the Windows version resource carries comes from the same header.
        with open(os.path.join(BUILD, "generated", "internal", "nativehost", "version.h"), encoding="utf-8") as f:
            product = re.search(r'kProductName = "([^"]*)"', f.read()).group(1)
        self.assertTrue(proc.stdout.startswith(("%s %s " % (product, rs.VERSION)).encode()))


if __name__ == "__main__":
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""The release's bytes depend on the sources alone: the package zip's entries
(whatever the files' modes, every entry rw-r--r-- at the commit's time), the
programs' PE headers (no link time, in every preset's build, not only the
release's), the client tarball's gzip stream (the same from any gzip that
made it), a checkout with core.autocrlf=true (LF like any other), the
programs' icon (the committed ostrel.ico, as its script draws it) and
application manifest, and release.sh's refusal of a tree with uncommitted
changes.

Environment (set by CTest): OSTREL_ZIP, OSTREL_SOURCE_DATE_EPOCH,
OSTREL_HOST_EXE, OSTREL_INSTALLER_EXE, OSTREL_ECHO_EXE.
"""

import gzip
import io
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

import release_support as rs

ZIP_FILES = ["INSTALL.txt", "LICENSE", "THIRD_PARTY_NOTICES.txt", "install-native.ps1", "native-host.exe",
             "ostrel-install.exe"]
ENTRY_MODE = 0o100644
EPOCH = int(os.environ.get("OSTREL_SOURCE_DATE_EPOCH", "315532800"))


def zip_time(epoch):
    """The time a zip entry holds for epoch: two-second steps."""
    return time.gmtime(epoch - epoch % 2)[:6]


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24
ICON_DIR = os.path.join(rs.ROOT, "packaging", "icon")
SUPPORTED_OS = {  # Windows 7, 8, 8.1, 10 and 11
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}


class ProgramResourcesTest(unittest.TestCase):
    def test_the_committed_icon_is_what_its_script_draws(self):
        result = run(sys.executable, os.path.join(ICON_DIR, "make_icon.py"), "--check")
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_both_programs_carry_the_icon_and_a_manifest_that_never_elevates(self):
        with open(os.path.join(ICON_DIR, "ostrel.ico"), "rb") as f:
            ico = f.read()
        count = struct.unpack_from("<H", ico, 4)[0]
        images = []
        for i in range(count):
            size, offset = struct.unpack_from("<II", ico, 6 + 16 * i + 8)
            images.append(ico[offset:offset + size])
        for exe in (rs.HOST_EXE, rs.INSTALLER_EXE):
            with self.subTest(os.path.basename(exe)):
                found = rs.resources(exe)
                self.assertEqual(list(found[RT_GROUP_ICON]), [1])
                self.assertEqual(sorted(found[RT_ICON].values()), sorted(images))
                manifest = found[RT_MANIFEST][1].decode("utf-8")
                self.assertIn('<requestedExecutionLevel level="asInvoker" uiAccess="false"/>', manifest)
                self.assertEqual(set(re.findall(r'<supportedOS Id="([^"]+)"/>', manifest)), SUPPORTED_OS)
                self.assertNotIn("<dependency>", manifest)  # nothing for the loader to find at each start


class PackageZipTest(unittest.TestCase):
    def test_the_zip_holds_the_programs_the_scripts_and_the_licences(self):
        with zipfile.ZipFile(rs.ZIP) as z:
            self.assertEqual(z.namelist(), ZIP_FILES)
            for name in ("LICENSE", "THIRD_PARTY_NOTICES.txt"):
                with open(os.path.join(rs.ROOT, name), "rb") as f:
                    self.assertEqual(z.read(name), f.read(), name)

    def test_entries_carry_one_mode_and_the_commits_time(self):
        with zipfile.ZipFile(rs.ZIP) as z:
            for entry in z.infolist():
                with self.subTest(entry.filename):
                    self.assertEqual((entry.create_system, entry.external_attr >> 16), (3, ENTRY_MODE))
                    self.assertEqual(entry.date_time, zip_time(EPOCH))
                    self.assertEqual(entry.extra, b"")

    def test_a_files_mode_does_not_reach_its_entry(self):
        # name, mode of the file on disk
        cases = [("plain", 0o644), ("executable", 0o755), ("private", 0o600), ("read-only", 0o444)]
        with tempfile.TemporaryDirectory() as tmp:
            files = []
            for name, mode in cases:
                path = os.path.join(tmp, name)
                with open(path, "w") as f:
                    f.write(name)
                os.chmod(path, mode)
                files.append(path)
            out = os.path.join(tmp, "out.zip")
            subprocess.run(["python3", os.path.join(rs.ROOT, "cmake", "zip_files.py"), out, str(EPOCH), *files],
                           check=True)
            with zipfile.ZipFile(out) as z:
                for name, mode in cases:
                    with self.subTest(name, mode=oct(mode)):
                        self.assertEqual(z.getinfo(name).external_attr >> 16, ENTRY_MODE)


class ProgramTest(unittest.TestCase):
    def test_no_program_carries_its_link_time(self):
        for exe in (rs.HOST_EXE, rs.INSTALLER_EXE, rs.ECHO_EXE):
            with self.subTest(os.path.basename(exe)):
                self.assertEqual(rs.link_time(exe), 0)


class ClientTarballTest(unittest.TestCase):
    def test_the_gzip_stream_depends_on_the_tar_alone(self):
        tar = io.BytesIO()
        with tarfile.open(fileobj=tar, mode="w") as archive:
            entry = tarfile.TarInfo("package/package.json")
            data = b'{"name": "x"}\n' * 50
            entry.size = len(data)
            archive.addfile(entry, io.BytesIO(data))
        tar = tar.getvalue()
        # name, how the input was compressed
        cases = [
            ("fastest", lambda: gzip.compress(tar, compresslevel=1, mtime=0)),
            ("best", lambda: gzip.compress(tar, compresslevel=9, mtime=0)),
            ("with a time", lambda: gzip.compress(tar, compresslevel=6, mtime=499162500)),
        ]
        outputs = set()
        with tempfile.TemporaryDirectory() as tmp:
            for name, compress in cases:
                with self.subTest(name):
                    source, target = os.path.join(tmp, name + ".tgz"), os.path.join(tmp, name + ".out.tgz")
                    with open(source, "wb") as f:
                        f.write(compress())
                    subprocess.run(["python3", os.path.join(rs.ROOT, "cmake", "repack_tgz.py"), source, target],
                                   check=True)
                    with open(target, "rb") as f:
                        out = f.read()
                    self.assertEqual(gzip.decompress(out), tar)
                    self.assertEqual(out[4:8], b"\0\0\0\0")  # no time in the header
                    outputs.add(out)
        self.assertEqual(len(outputs), 1)


class CheckoutTest(unittest.TestCase):
    """Throwaway clones of the commit checked out (committed files only)."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="ostrel-checkout-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def clone(self, name, *config):
        """A clone of HEAD that keeps each NAME=VALUE of config as its own."""
        path = os.path.join(self.tmp, name)
        options = [x for c in config for x in ("--config", c)]
        proc = run("git", "clone", "--quiet", "--shared", *options, rs.ROOT, path)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return path

    def test_a_clone_with_autocrlf_checks_out_lf_and_stays_clean(self):
        clone = self.clone("crlf", "core.autocrlf=true")
        self.assertEqual(run("git", "-C", clone, "config", "core.autocrlf").stdout, "true\n")
        self.assertEqual(run("git", "-C", clone, "status", "--porcelain").stdout, "")
        for name in ("scripts/release.sh", "cmake/pack_client.sh", "packaging/INSTALL.txt",
                     "packaging/install-native.ps1", "clients/extension/package.json", "LICENSE"):
            with self.subTest(name), open(os.path.join(clone, name), "rb") as f:
                self.assertFalse(b"\r" in f.read(), "%s is checked out with CR LF" % name)

    def test_release_refuses_uncommitted_changes_before_building(self):
        # name, file changed, how
        cases = [("changed", "packaging/INSTALL.txt", "a"), ("untracked", "clients/extension/src/stray.ts", "w")]
        for name, path, mode in cases:
            with self.subTest(name):
                clone = self.clone(name)
                with open(os.path.join(clone, path), mode) as f:
                    f.write("export const stray = 1;\n")
                out = os.path.join(self.tmp, name + "-out")
                proc = run("bash", os.path.join(clone, "scripts", "release.sh"), out)
                self.assertNotEqual(proc.returncode, 0)
                self.assertIn("uncommitted changes", proc.stderr)
                self.assertNotIn("==", proc.stdout)  # nothing was built
                self.assertFalse(os.path.exists(out))

if __name__ == "__main__":
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""A signed release, end to end, with a certificate authority made for the
run: scripts/release.sh with a throwaway code-signing certificate, on this
build's programs. The signatures verify against that authority and no other;
taking them off gives back the unsigned files byte for byte; SHA256SUMS names
every file with its hash; its signature (SHA-256) passes the README's check,
and a signature by any other certificate under the same root does not; the
password reaches none of the build's processes; the signed programs keep the
form every build's programs are checked for, and run under Wine.

Environment (set by CTest): OSTREL_BUILD_DIR (reused by release.sh, with
the Linux build in its folder linux/),
OSTREL_HOST_EXE, OSTREL_INSTALLER_EXE, OSTREL_ECHO_EXE, OSTREL_OBJDUMP.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import release_support as rs
from release_support import hostlib

PASSWORD = "a pass phrase with $pace and 'quotes'"
# What each signed program may weigh: a budget that a change of size must
# answer to, not a platform limit. The host stays under 512 KiB (about 490 KiB
# now); the installer, which also carries the Restart Manager, message-box,
# policy and version-resource checks, under 640 KiB (about 515 KiB now).
MAX_PROGRAM_BYTES = {"native-host.exe": 512 * 1024, "ostrel-install.exe": 640 * 1024}
# What release.sh starts that builds something: each records the environment
# it was given. The compilers, Ninja and tsc start below these, so they see no
# more than these do.
BUILD_TOOLS = ["cmake", "npm", "node", "python3"]
README = os.path.join(rs.ROOT, "README.md")

setUpModule, tearDownModule = hostlib.wine_session_for_module(rs.ECHO_EXE)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def shim_build_tools(folder, log):
    """A folder for the front of PATH whose BUILD_TOOLS append their
    environment to log, then run the real tool."""
    os.makedirs(folder)
    for tool in BUILD_TOOLS:
        real = shutil.which(tool)
        path = os.path.join(folder, tool)
        with open(path, "w") as f:
            f.write('#!/bin/sh\n{ echo "== %s"; env; } >>"%s"\nexec "%s" "$@"\n' % (tool, log, real))
        os.chmod(path, 0o755)


def readme_checksum_check():
    """The README's command that checks SHA256SUMS.p7s."""
    with open(README, encoding="utf-8") as f:
        blocks = re.findall(r"```sh\n(.*?)```", f.read(), re.S)
    (command,) = [b for b in blocks if "openssl cms -verify" in b]
    return command


def verifies(path, cafile):
    """Whether the file's Authenticode signature verifies against cafile."""
    return subprocess.run(["osslsigncode", "verify", "-CAfile", cafile, "-in", path],
                          capture_output=True).returncode == 0


class SignedReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="ostrel-sign-")
        authority = rs.make_authority(cls.tmp, "Ostrel test root")
        cls.ca = authority[0]
        cls.foreign_ca = rs.make_authority(cls.tmp, "Some other root")[0]
        cls.authority = authority
        pfx, cls.signer = rs.make_code_signing_pfx(cls.tmp, authority, PASSWORD)
        cls.out = os.path.join(cls.tmp, "release")
        cls.tool_log = os.path.join(cls.tmp, "build-tools.log")
        shims = os.path.join(cls.tmp, "shims")
        shim_build_tools(shims, cls.tool_log)
        # The Linux programs' build is kept in a folder of this build's, so a
        # second run only brings it up to date.
        env = dict(os.environ, OSTREL_SIGN_PFX=pfx, OSTREL_SIGN_PASSWORD=PASSWORD, OSTREL_SIGN_CAFILE=cls.ca,
                   OSTREL_RELEASE_BUILD_DIR=rs.BUILD, OSTREL_RELEASE_LINUX_BUILD_DIR=os.path.join(rs.BUILD, "linux"),
                   PATH=shims + os.pathsep + os.environ["PATH"])
        env.pop("OSTREL_SIGN_TIMESTAMP_URL", None)
        # The tests run on a working tree, which may hold changes.
        proc = subprocess.run(["bash", os.path.join(rs.ROOT, "scripts", "release.sh"), "--allow-uncommitted",
                               cls.out], env=env, capture_output=True, text=True)
        if proc.returncode != 0:
            raise AssertionError("release.sh failed:\n" + proc.stdout + proc.stderr)
        cls.unpacked = os.path.join(cls.tmp, "unpacked")
        (cls.zip,) = [os.path.join(cls.out, n) for n in os.listdir(cls.out) if n.endswith(".zip")]
        with zipfile.ZipFile(cls.zip) as z:
            z.extractall(cls.unpacked)
        cls.signed = {  # signed file: the unsigned file it was made from
            os.path.join(cls.out, "native-host.exe"): rs.HOST_EXE,
            os.path.join(cls.out, "ostrel-install.exe"): rs.INSTALLER_EXE,
            os.path.join(cls.unpacked, "install-native.ps1"): rs.PS1,
        }

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_signatures_verify_against_the_authority_and_no_other(self):
        for path in self.signed:
            with self.subTest(os.path.basename(path)):
                self.assertTrue(verifies(path, self.ca))
                self.assertFalse(verifies(path, self.foreign_ca))

    def test_signing_changes_nothing_but_the_signature(self):
        for path, unsigned in self.signed.items():
            with self.subTest(os.path.basename(path)):
                stripped = os.path.join(self.tmp, "stripped-" + os.path.basename(path))
                subprocess.run(["osslsigncode", "remove-signature", "-in", path, "-out", stripped],
                               check=True, capture_output=True)
                with open(stripped, "rb") as a, open(unsigned, "rb") as b:
                    self.assertEqual(a.read(), b.read())

    def test_the_zip_holds_the_signed_programs_and_the_client_package(self):
        names = sorted(os.listdir(self.unpacked))
        self.assertEqual([n for n in names if not n.endswith(".tgz")],
                         ["INSTALL.txt", "LICENSE", "THIRD_PARTY_NOTICES.txt", "install-native.ps1", "native-host.exe",
                          "ostrel-install.exe"])
        self.assertEqual(len([n for n in names if n.startswith("ostrel-extension-client-")]), 1)
        for name in ("native-host.exe", "ostrel-install.exe"):
            self.assertEqual(sha256(os.path.join(self.unpacked, name)), sha256(os.path.join(self.out, name)))

    def test_sha256sums_name_every_file_and_are_signed(self):
        sums = os.path.join(self.out, "SHA256SUMS")
        with open(sums) as f:
            listed = dict(reversed(line.rstrip("\n").split("  ", 1)) for line in f)
        files = sorted(set(os.listdir(self.out)) - {"SHA256SUMS", "SHA256SUMS.p7s"})
        self.assertEqual(sorted(listed), files)
        self.assertTrue(any(n.endswith(".spdx.json") for n in files))
        for name in files:
            self.assertEqual(listed[name], sha256(os.path.join(self.out, name)), name)
        for cafile, ok in ((self.ca, True), (self.foreign_ca, False)):
            proc = subprocess.run(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", sums + ".p7s",
                                   "-content", sums, "-CAfile", cafile, "-purpose", "any", "-out", os.devnull],
                                  capture_output=True)
            self.assertEqual(proc.returncode == 0, ok, cafile)

    def test_the_build_information_names_the_commit_and_the_tools(self):
        (path,) = [os.path.join(self.out, n) for n in os.listdir(self.out) if n.endswith(".buildinfo.json")]
        with open(path, encoding="utf-8") as f:
            info = json.load(f)
        head = subprocess.run(["git", "-C", rs.ROOT, "rev-parse", "HEAD"], capture_output=True, text=True,
                              check=True).stdout.strip()
        self.assertEqual((info["commit"], info["version"]), (head, rs.VERSION))
        node = subprocess.run(["node", "--version"], capture_output=True, text=True, check=True).stdout.strip()
        # tool, the version it must show
        cases = [("node", node), ("typescript", "5."), ("cmake", "cmake version "), ("c++", "x86_64-w64-mingw32-g++"),
                 ("npm", ""), ("ninja", ""), ("windres", "GNU windres")]
        for tool, start in cases:
            with self.subTest(tool):
                self.assertTrue(info["tools"][tool].startswith(start), info["tools"][tool])
        with open(path, encoding="utf-8") as f:
            self.assertNotIn(rs.ROOT, f.read())

    def test_the_checksum_signature_is_sha256(self):
        proc = subprocess.run(["openssl", "cms", "-cmsout", "-print", "-inform", "DER",
                               "-in", os.path.join(self.out, "SHA256SUMS.p7s")],
                              capture_output=True, text=True, check=True)
        digests = re.findall(r"digestAlgorithm:\s*\n\s*algorithm: (\S+)", proc.stdout)
        self.assertTrue(digests, "no digest algorithm in the signature")
        self.assertEqual(set(digests), {"sha256"})

    def test_the_readmes_check_accepts_the_publisher_and_no_other_signer(self):
        command = readme_checksum_check()
        folder = os.path.join(self.tmp, "download")
        os.makedirs(folder)
        shutil.copy(os.path.join(self.out, "SHA256SUMS"), folder)
        shutil.copy(self.ca, os.path.join(folder, "ROOTS.pem"))
        shutil.copy(self.signer, os.path.join(folder, "publisher.pem"))
        # A TLS server certificate and another code-signing one, both under
        # the publisher's root, sign the same SHA256SUMS.
        others = {name: rs.make_certificate(self.tmp, self.authority, name, extensions)
                  for name, extensions in (("www.example.com", rs.TLS_SERVER), ("Someone else", rs.CODE_SIGNING))}

        def signature_by(name):
            if name is None:
                return os.path.join(self.out, "SHA256SUMS.p7s")
            cert, key = others[name]
            out = os.path.join(self.tmp, name + ".p7s")
            subprocess.run(["openssl", "cms", "-sign", "-binary", "-md", "sha256", "-in",
                            os.path.join(folder, "SHA256SUMS"), "-signer", cert, "-inkey", key,
                            "-outform", "DER", "-out", out], check=True, capture_output=True)
            return out

        def check(command, p7s):
            shutil.copy(p7s, os.path.join(folder, "SHA256SUMS.p7s"))
            return subprocess.run(["bash", "-c", command], cwd=folder, capture_output=True).returncode == 0

        # signer (None: the release's own), accepted
        cases = [(None, True), ("www.example.com", False), ("Someone else", False)]
        for signer, accepted in cases:
            with self.subTest(signer or "the publisher"):
                self.assertEqual(check(command, signature_by(signer)), accepted)
        # Without the expected signer named, the forged signature passes: the
        # check above refuses it for its signer alone.
        unpinned = ("openssl cms -verify -binary -inform DER -in SHA256SUMS.p7s -content SHA256SUMS "
                    "-purpose any -CAfile ROOTS.pem -out /dev/null")
        self.assertTrue(check(unpinned, signature_by("www.example.com")))

    def test_sign_refuses_a_certificate_not_for_code_signing(self):
        cert, key = rs.make_certificate(self.tmp, self.authority, "tls.example", rs.TLS_SERVER)
        pfx = os.path.join(self.tmp, "tls.pfx")
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", pfx,
                        "-passout", "pass:tls"], check=True, capture_output=True)
        target = os.path.join(self.tmp, "to-sign.txt")
        with open(target, "w") as f:
            f.write("checksums\n")
        proc = subprocess.run(["bash", os.path.join(rs.ROOT, "scripts", "sign.sh"), target], capture_output=True,
                              text=True, env=dict(os.environ, OSTREL_SIGN_PFX=pfx, OSTREL_SIGN_PASSWORD="tls",
                                                  OSTREL_SIGN_CAFILE=self.ca))
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("not for code signing", proc.stderr)
        self.assertFalse(os.path.exists(target + ".p7s"))

    def test_the_password_reaches_no_build_process(self):
        with open(self.tool_log, encoding="utf-8", errors="replace") as f:
            log = f.read()
        for tool in BUILD_TOOLS:
            with self.subTest(tool):
                self.assertIn("== %s\n" % tool, log)  # the tool ran, through its shim
        self.assertNotIn(PASSWORD, log)
        self.assertNotIn("OSTREL_SIGN_PASSWORD", log)
        self.assertNotIn("OSTREL_SIGN_PFX", log)

    def test_signed_programs_keep_their_form(self):
        for path, subsystem in ((os.path.join(self.out, "native-host.exe"), hostlib.SUBSYSTEM_GUI),
                                (os.path.join(self.out, "ostrel-install.exe"), hostlib.SUBSYSTEM_CONSOLE)):
            with self.subTest(os.path.basename(path)):
                self.assertEqual(hostlib.executable_form(path), (subsystem, set()))
                self.assertEqual(hostlib.excess_weight(path), ([], []))
                self.assertLessEqual(os.path.getsize(path), MAX_PROGRAM_BYTES[os.path.basename(path)])

    def test_signed_programs_run_under_wine(self):
        host = os.path.join(self.out, "native-host.exe")
        status, out, _ = hostlib.run_program(host, ["--version"])
        self.assertEqual((status, out), (0, ("Ostrel native host %s (C++)\n" % rs.VERSION).encode()))

        folder = hostlib.HostFolder(host, parent=self.tmp)
        try:
            session = hostlib.Session(folder.exe)
            reply = session.request({"op": "status", "slot": "agent"})
            self.assertEqual(session.close()[0], 0)
        finally:
            folder.remove()
        self.assertEqual(reply, {"available": True, "backend": "windows-dpapi", "ok": True, "op": "status",
                                 "present": False})

        # Nothing is installed in an empty folder: status says what is missing and exits 1.
        empty = tempfile.mkdtemp(dir=self.tmp)
        status, out, err = hostlib.run_program(os.path.join(self.out, "ostrel-install.exe"),
                                               ["status", "--install-dir", hostlib.win_path(empty)])
        self.assertEqual((status, err), (1, b""))
        self.assertIn(b"native-host.exe", out)


if __name__ == "__main__":
    unittest.main(verbosity=2)

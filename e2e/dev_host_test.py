#!/usr/bin/env python3
"""scripts/dev-host.sh as developers use it, in scratch checkouts: each is a
copy of the script (its folder's name has a space and a quote, as a path
may) with a stand-in wine-run.sh that logs its arguments and runs the real
one, and all use the host built here ($OSTREL_HOST_EXE, through
OSTREL_DEV_HOST_EXE) and this checkout's Wine prefix. The host is started
the way the browser starts it: the manifest's path with the origin.

Checked: register, then status answering only when the host really answers
(a refused config.json fails it); the running Wine session found, not
started again; a second register keeping the stored record; two checkouts
with copies of their own, and one taking over the other's manifest without
either removing or claiming what is the other's.
"""

import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402
from hostlib import frame, split_frames  # noqa: E402

HOST_EXE = os.environ.get("OSTREL_HOST_EXE", os.path.join(hostlib.ROOT, "build/windows/native-host.exe"))
PREFIX = os.environ.get("OSTREL_WINEPREFIX", os.path.join(hostlib.ROOT, ".wine"))
SCRIPT = os.path.join(hostlib.ROOT, "scripts", "dev-host.sh")

ID = "abcdefghijklmnopabcdefghijklmnop"
ORIGIN = "chrome-extension://%s/" % ID
OTHER_ID = "p" * 32

# A generous bound proving that no run hangs (a register may prepare Wine).
DEADLINE_SECONDS = 180


class Checkout:
    """A scratch checkout: scripts/dev-host.sh copied, scripts/wine-run.sh a
    stand-in that logs each call to wine-run.log and runs the real one."""

    def __init__(self, parent, name, env):
        self.root = os.path.join(parent, name)
        os.makedirs(os.path.join(self.root, "scripts"))
        shutil.copy2(SCRIPT, os.path.join(self.root, "scripts", "dev-host.sh"))
        self.log = os.path.join(self.root, "wine-run.log")
        stand_in = os.path.join(self.root, "scripts", "wine-run.sh")
        with open(stand_in, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >>"$OSTREL_TEST_WINE_LOG"\nexec %s "$@"\n'
                    % hostlib.WINE_RUN)
        os.chmod(stand_in, 0o755)
        self.env = dict(env, OSTREL_TEST_WINE_LOG=self.log)

    def run(self, *args):
        """(exit status, standard output and error) of one dev-host.sh run."""
        p = subprocess.run(["bash", os.path.join(self.root, "scripts", "dev-host.sh"), *args], env=self.env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=DEADLINE_SECONDS)
        return p.returncode, (p.stdout + p.stderr).decode()

    def register(self, profile, *ids):
        args = ["register", "--user-data-dir", profile]
        for i in ids or (ID,):
            args += ["--extension-id", i]
        status, text = self.run(*args)
        assert status == 0, text
        return text

    def wine_calls(self):
        """The calls of wine-run.sh since the last call, then forgets them."""
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            calls = f.read().splitlines()
        os.remove(self.log)
        return calls


def manifest_of(profile):
    with open(os.path.join(profile, "NativeMessagingHosts", "com.ostrel.native_host.json")) as f:
        return json.load(f)


def copy_of(profile):
    """The development copy the profile's manifest names."""
    return os.path.dirname(manifest_of(profile)["path"])


def call_host(profile, *requests, origin=ORIGIN):
    """The response bodies of one connection to the host the profile's
    manifest names, started as the browser starts it."""
    p = subprocess.run([manifest_of(profile)["path"], origin], input=b"".join(frame(r) for r in requests),
                       capture_output=True, timeout=DEADLINE_SECONDS)
    assert p.returncode == 0, (p.returncode, p.stdout, p.stderr)
    return [json.loads(b) for b in split_frames(p.stdout)]


class DevHostTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="ostrel-dev-host-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        env = dict(os.environ, HOME=os.path.join(self.scratch, "home"),
                   XDG_DATA_HOME=os.path.join(self.scratch, "data"),
                   XDG_CONFIG_HOME=os.path.join(self.scratch, "config"),
                   OSTREL_DEV_HOST_EXE=HOST_EXE, OSTREL_WINEPREFIX=PREFIX)
        env.pop("OSTREL_DEV_HOST_DIR", None)
        self.a = Checkout(self.scratch, "check'out a", env)
        self.b = Checkout(self.scratch, "checkout b", env)
        self.profile_a = os.path.join(self.scratch, "profile a")
        self.profile_b = os.path.join(self.scratch, "profile b")

    def test_status_answers_only_when_the_host_does(self):
        self.a.register(self.profile_a)
        copy = copy_of(self.profile_a)
        self.assertEqual(os.path.dirname(copy), os.path.join(self.scratch, "data", "ostrel-dev-host"))
        self.a.wine_calls()

        status, text = self.a.run("status")
        self.assertEqual(status, 0, text)
        self.assertIn(ORIGIN + ": status ok", text)
        # register left a Wine session running: the host found it and started none.
        self.assertEqual(self.a.wine_calls(), [os.path.join(copy, "native-host.exe") + " " + ORIGIN])

        config = os.path.join(copy, "config.json")
        with open(config, "rb") as f:
            good = f.read()
        # name, config.json's bytes (None: no file), what status must name
        cases = [
            ("not JSON", b'{"allowed_origins":[', "INVALID_CONFIG"),
            ("another extension", json.dumps({"allowed_origins": ["chrome-extension://%s/" % OTHER_ID],
                                              "storage_dir": "Z:\\tmp"}).encode(), "UNAUTHORIZED_CALLER"),
            ("no storage folder", json.dumps({"allowed_origins": [ORIGIN]}).encode(), "INVALID_CONFIG"),
            ("missing", None, "INVALID_CONFIG"),
        ]
        for name, data, named in cases:
            with self.subTest(name):
                os.remove(config)
                if data is not None:
                    with open(config, "wb") as f:
                        f.write(data)
                status, text = self.a.run("status")
                self.assertEqual(status, 1, text)
                self.assertIn("PROBLEM: the host for %s: it answered %s" % (ORIGIN, named), text)
                self.assertNotIn("complete", text)
        with open(config, "wb") as f:
            f.write(good)
        self.assertEqual(self.a.run("status")[0], 0)

    def test_register_again_keeps_the_stored_record(self):
        self.a.register(self.profile_a)
        record = hostlib.agent_record()
        self.assertEqual(call_host(self.profile_a, {"op": "save", "slot": "agent", "value": record}),
                         [{"ok": True, "op": "save", "present": True}])
        [sealed] = glob.glob(os.path.join(copy_of(self.profile_a), "records", "*"))
        with open(sealed, "rb") as f:
            sealed_bytes = f.read()

        # Again, for more extensions and another browser folder.
        self.a.register(self.profile_b, ID, OTHER_ID)
        self.assertFalse(os.path.exists(os.path.join(self.profile_a, "NativeMessagingHosts")))
        with open(sealed, "rb") as f:
            self.assertEqual(f.read(), sealed_bytes)
        [loaded] = call_host(self.profile_b, {"op": "load", "slot": "agent"})
        self.assertEqual(loaded.get("value"), record)

    def test_two_checkouts_have_copies_of_their_own(self):
        self.a.register(self.profile_a)
        self.b.register(self.profile_b)
        copy_a, copy_b = copy_of(self.profile_a), copy_of(self.profile_b)
        self.assertNotEqual(copy_a, copy_b)
        record = hostlib.agent_record()
        call_host(self.profile_a, {"op": "save", "slot": "agent", "value": record})
        self.assertEqual(call_host(self.profile_b, {"op": "status", "slot": "agent"})[0]["present"], False)

        # B registers for A's browser folder too: the manifest there is B's now.
        text = self.b.register(self.profile_a)
        self.assertIn("it named %s before" % os.path.join(copy_a, "host.sh"), text)
        status, text = self.a.run("status")
        self.assertEqual(status, 1, text)
        self.assertIn("it names another program: %s" % os.path.join(copy_b, "host.sh"), text)
        self.assertEqual(self.b.run("status")[0], 0)

        # A's unregister removes A's copy and leaves B's manifest and copy alone.
        status, text = self.a.run("unregister")
        self.assertEqual(status, 0, text)
        self.assertFalse(os.path.exists(copy_a))
        self.assertEqual(copy_of(self.profile_a), copy_b)
        self.assertEqual(self.b.run("status")[0], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)

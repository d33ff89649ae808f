#!/usr/bin/env python3
"""scripts/dev-host.sh as developers use it, in scratch checkouts: each is a
copy of the script (its folder's name has a space and a quote, as a path
may) with a stand-in wine-run.sh that logs its arguments and runs the real
one, and all use the host built here ($OSTREL_HOST_EXE, through
OSTREL_DEV_HOST_EXE) and this checkout's Wine prefix. The host is started
the way the browser starts it: the manifest's path with the origin, or as
Firefox starts it, with the manifest's own path and the add-on's ID.

Checked: register, then status answering only when the host really answers
(a refused config.json fails it); the running Wine session found, not
started again; a second register keeping the stored record; two checkouts
with copies of their own, and one taking over the other's manifest without
either removing or claiming what is the other's; a Firefox add-on
registered (its manifest where Firefox reads it, answered as Firefox starts
the host, kept records on a new register, removed by unregister), and every
add-on ID the host would refuse refused before anything is written.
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
ADDON = "agent-test@example.com"
# The other forms the host admits: a GUID in braces, and the longest ID (80 characters).
GUID_ADDON = "{01234567-89ab-cdef-0123-456789ABCDEF}"
LONG_ADDON = "a" * 68 + "@example.com"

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

    def register(self, profile, *ids, addons=()):
        """Registers the extensions (ID unless given) in the profile, and the Firefox add-ons."""
        args = ["register", "--user-data-dir", profile]
        for i in ids or (ID,):
            args += ["--extension-id", i]
        for addon in addons:
            args += ["--firefox-extension-id", addon]
        status, text = self.run(*args)
        assert status == 0, text
        return text

    def register_firefox(self, addon):
        status, text = self.run("register", "--firefox-extension-id", addon)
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
    return call_program(manifest_of(profile)["path"], [origin], requests)


def call_program(program, args, requests):
    p = subprocess.run([program, *args], input=b"".join(frame(r) for r in requests),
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
        self.firefox_manifest = os.path.join(env["HOME"], ".mozilla", "native-messaging-hosts",
                                             "com.ostrel.native_host.json")

    def call_as_firefox(self, addon, *requests):
        """The response bodies of one connection to the host Firefox's
        manifest names, started as Firefox starts it."""
        with open(self.firefox_manifest) as f:
            program = json.load(f)["path"]
        return call_program(program, [self.firefox_manifest, addon], requests)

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


    def test_firefox_add_on(self):
        text = self.a.register_firefox(ADDON)
        self.assertIn("registered com.ostrel.native_host for %s\n  manifest: %s\n" % (ADDON, self.firefox_manifest), text)
        with open(self.firefox_manifest) as f:
            manifest = json.load(f)
        copy = os.path.dirname(manifest["path"])
        self.assertEqual({k: v for k, v in manifest.items() if k != "description"},
                         {"name": "com.ostrel.native_host", "path": os.path.join(copy, "host.sh"), "type": "stdio",
                          "allowed_extensions": [ADDON]})
        # Firefox alone: no Chromium manifest, no origins.
        self.assertFalse(os.path.exists(os.path.join(self.scratch, "config")))
        config = os.path.join(copy, "config.json")
        with open(config) as f:
            self.assertEqual(sorted(json.load(f)), ["allowed_extensions", "storage_dir"])

        status, text = self.a.run("status")
        self.assertEqual(status, 0, text)
        self.assertIn("  allowed extensions: %s\n  %s: status ok" % (ADDON, ADDON), text)
        # The host itself refuses an add-on config.json does not list: status started it as Firefox does.
        with open(config, "rb") as f:
            good = f.read()
        with open(config, "w") as f:
            json.dump({"allowed_extensions": [GUID_ADDON], "storage_dir": "Z:\\tmp"}, f)
        status, text = self.a.run("status")
        self.assertEqual(status, 1, text)
        self.assertIn("PROBLEM: the host for %s: it answered UNAUTHORIZED_CALLER" % ADDON, text)
        with open(config, "wb") as f:
            f.write(good)

        record = hostlib.agent_record()
        self.assertEqual(self.call_as_firefox(ADDON, {"op": "save", "slot": "agent", "value": record}),
                         [{"ok": True, "op": "save", "present": True}])
        [sealed] = glob.glob(os.path.join(copy, "records", "*"))
        with open(sealed, "rb") as f:
            sealed_bytes = f.read()

        # Again, with a Chromium extension and both other forms of add-on ID: the record stays.
        self.a.register(self.profile_a, ID, addons=(ADDON, GUID_ADDON, LONG_ADDON))
        with open(sealed, "rb") as f:
            self.assertEqual(f.read(), sealed_bytes)
        status, text = self.a.run("status")
        self.assertEqual(status, 0, text)
        for caller in (ORIGIN, ADDON, GUID_ADDON, LONG_ADDON):
            self.assertIn("  %s: status ok (present: true)" % caller, text)
        [loaded] = self.call_as_firefox(GUID_ADDON, {"op": "load", "slot": "agent"})
        self.assertEqual(loaded.get("value"), record)

        status, text = self.a.run("unregister")
        self.assertEqual(status, 0, text)
        self.assertIn("removed %s\n" % self.firefox_manifest, text)
        self.assertFalse(os.path.exists(os.path.join(self.scratch, "home", ".mozilla")))
        self.assertFalse(os.path.exists(copy))

    def test_refused_ids_write_nothing(self):
        marker = os.path.join(self.scratch, "ran")
        # name, register's arguments after "register"
        cases = [
            ("a shell command", ["--firefox-extension-id", "a@b$(touch '%s')" % marker]),
            ("a quote and a semicolon", ["--firefox-extension-id", "a'@b;touch '%s'" % marker]),
            ("no @", ["--firefox-extension-id", "agent.example.com"]),
            ("nothing after @", ["--firefox-extension-id", "agent@"]),
            ("81 characters", ["--firefox-extension-id", "a" + LONG_ADDON]),
            ("a GUID without braces", ["--firefox-extension-id", GUID_ADDON[1:-1]]),
            ("a non-ASCII letter", ["--firefox-extension-id", "\u00e9@example.com"]),
            ("a line break", ["--firefox-extension-id", ADDON + "\n"]),
            ("given twice", ["--firefox-extension-id", ADDON, "--firefox-extension-id", ADDON]),
            ("a Chromium ID given twice", ["--extension-id", ID, "--extension-id", ID]),
            ("a Chromium folder without a Chromium extension", ["--firefox-extension-id", ADDON, "--browser", "chrome"]),
            ("no ID of either kind", []),
        ]
        for name, args in cases:
            with self.subTest(name):
                status, text = self.a.run("register", *args)
                self.assertEqual(status, 2, text)
                copies = os.path.join(self.scratch, "data", "ostrel-dev-host")
                self.assertEqual(os.listdir(copies) if os.path.exists(copies) else [], [], text)
                self.assertFalse(os.path.exists(os.path.join(self.scratch, "home", ".mozilla")))
                self.assertFalse(os.path.exists(marker))


if __name__ == "__main__":
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""The Linux installer ($OSTREL_LINUX_INSTALLER, with the host beside it) in
fresh HOME and XDG folders, against a real Secret Service (gnome-keyring) on
a private session bus: install (manifests, config.json, the record, modes),
status (the host really started from the manifest's path), status failing
on a locked keyring and on a host that never answers, reinstall, uninstall
(exactly its own files; a foreign file of the same name stays), uninstall
--remove-records (this installation's items only, refused while locked), bad
usage (status 2, nothing changed), native-host --install-linux, and runs
killed at random moments, each finished by the next run."""

import hashlib
import json
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import hostlib  # noqa: E402
from keyring_session import PATIENCE_SECONDS, KeyringSession  # noqa: E402

INSTALLER = os.environ.get("OSTREL_LINUX_INSTALLER", "")
ID_A = "abcdefghijklmnopabcdefghijklmnop"
ID_B = "p" * 32
ORIGIN_A = "chrome-extension://%s/" % ID_A
ORIGIN_B = "chrome-extension://%s/" % ID_B
MANIFEST = "com.ostrel.native_host.json"
ADDON = "agent-test@example.com"
BROWSER_FOLDERS = {
    "chrome": "google-chrome",
    "chromium": "chromium",
    "edge": "microsoft-edge",
    "brave": "BraveSoftware/Brave-Browser",
    "vivaldi": "vivaldi",
}
SEED = int(os.environ.get("OSTREL_KILL_SEED", str(random.randrange(1 << 30))))


def request(op, **extra):
    return hostlib.frame(hostlib.compact(dict(op=op, slot="agent", **extra)))


def tree(root):
    """Everything below root: path -> (kind, mode, content digest or link target)."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                found[path] = ("link", 0, os.readlink(path))
            elif stat.S_ISDIR(info.st_mode):
                found[path] = ("dir", stat.S_IMODE(info.st_mode), "")
            else:
                with open(path, "rb") as f:
                    found[path] = ("file", stat.S_IMODE(info.st_mode), hashlib.sha256(f.read()).hexdigest())
    return found


@unittest.skipUnless(INSTALLER, "OSTREL_LINUX_INSTALLER names the Linux installer")
class InstallLinuxTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        print("seed", SEED, file=sys.stderr)
        cls.rng = random.Random(SEED)
        cls.session = KeyringSession("keyring")
        cls.session.start()

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()

    def setUp(self):
        # A user of its own per test: HOME and the XDG folders in a fresh folder.
        self.root = tempfile.mkdtemp(prefix="ostrel-install-linux-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.home = os.path.join(self.root, "home")
        os.mkdir(self.home, 0o700)
        self.config_home = os.path.join(self.home, "config")
        self.data = os.path.join(self.home, "data", "ostrel")
        self.state = os.path.join(self.home, "state", "ostrel")
        self.env = dict(self.session.env, HOME=self.home, XDG_CONFIG_HOME=self.config_home,
                        XDG_DATA_HOME=os.path.join(self.home, "data"), XDG_STATE_HOME=os.path.join(self.home, "state"))
        self.storage_dir = os.path.join(self.data, "records")

    # --- helpers ---------------------------------------------------------------------

    def run_installer(self, *args, program=INSTALLER, env=None):
        p = subprocess.run([program, *args], capture_output=True, env=env or self.env, timeout=PATIENCE_SECONDS)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def ok(self, *args):
        status, out, err = self.run_installer(*args)
        self.assertEqual((status, err), (0, ""), out)
        return out

    def manifest(self, browser):
        return os.path.join(self.config_home, BROWSER_FOLDERS[browser], "NativeMessagingHosts", MANIFEST)

    def firefox_manifest(self):
        # Firefox's folder is below HOME whatever XDG_CONFIG_HOME says.
        return os.path.join(self.home, ".mozilla", "native-messaging-hosts", MANIFEST)

    def record(self):
        """The record's lines before the Format and Version lines every record ends with."""
        with open(os.path.join(self.state, "installation")) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[-2], "Format=1.1")
        self.assertRegex(lines[-1], r"^Version=\d+\.\d+\.\d+$")
        return lines[:-2]

    def items(self):
        return self.session.secret_tool_search("application", "com.ostrel.native_host")

    def save_with_host(self, host_dir, storage_dir=None):
        """Saves a record through a host whose config.json is in host_dir (a copy
        with its own storage_dir when given)."""
        if storage_dir:
            os.makedirs(host_dir)
            shutil.copy2(os.path.join(self.data, "native-host"), host_dir)
            with open(os.path.join(host_dir, "config.json"), "w") as f:
                json.dump({"allowed_origins": [ORIGIN_A], "storage_dir": storage_dir}, f)
        p = subprocess.run([os.path.join(host_dir, "native-host"), ORIGIN_A],
                           input=request("save", value=hostlib.agent_record()), capture_output=True, env=self.env,
                           timeout=PATIENCE_SECONDS)
        self.assertEqual(json.loads(hostlib.split_frames(p.stdout)[0])["ok"], True)

    def assert_nothing_installed(self):
        self.assertFalse(os.path.exists(self.data))
        self.assertFalse(os.path.exists(self.state))
        for browser in BROWSER_FOLDERS:
            self.assertFalse(os.path.exists(self.manifest(browser)), browser)

    # --- the tests ---------------------------------------------------------------------

    def test_install_status_reinstall_uninstall(self):
        os.makedirs(os.path.join(self.config_home, "vivaldi"))  # an installed Vivaldi: served by default
        out = self.ok("install", "--extension-id", ID_A, "--extension-id=" + ID_B)
        self.assertIn("Installed for the current user", out)

        host = os.path.join(self.data, "native-host")
        for browser in ("chrome", "chromium", "vivaldi"):
            with open(self.manifest(browser)) as f:
                manifest = json.load(f)
            self.assertEqual(manifest.pop("description")[:24], "Ostrel native host 0.1.0")
            self.assertEqual(manifest, {"name": "com.ostrel.native_host", "path": host, "type": "stdio",
                                        "allowed_origins": [ORIGIN_A, ORIGIN_B]})
        for browser in ("edge", "brave"):
            self.assertFalse(os.path.exists(self.manifest(browser)))
        with open(os.path.join(self.data, "config.json")) as f:
            self.assertEqual(json.load(f), {"allowed_origins": [ORIGIN_A, ORIGIN_B], "storage_dir": self.storage_dir})
        self.assertEqual(self.record(), ["InstallDir=" + self.data, "StorageDir=" + self.storage_dir] +
                         ["Manifest=" + self.manifest(b) for b in ("chrome", "chromium", "vivaldi")])
        modes = {path: mode for path, (kind, mode, _) in tree(self.home).items()}
        self.assertEqual(modes[self.data], 0o700)
        self.assertEqual(modes[self.state], 0o700)
        self.assertEqual(modes[host], 0o700)
        self.assertEqual(modes[os.path.join(self.data, "ostrel-install")], 0o700)
        self.assertEqual(modes[os.path.join(self.data, "config.json")], 0o600)
        self.assertEqual(modes[self.manifest("chrome")], 0o600)
        self.assertEqual(modes[os.path.join(self.state, "installation")], 0o600)

        status, out, _ = self.run_installer("status")
        self.assertEqual(status, 0, out)
        self.assertIn("Started as Chromium starts it (%s %s): it answers" % (host, ORIGIN_A), out)
        self.assertIn("Secret Service: reachable, default collection unlocked", out)

        # Records of this installation, and of another one in the same keyring.
        self.save_with_host(self.data)
        self.save_with_host(os.path.join(self.root, "other"), storage_dir="/srv/other")

        # Reinstall: exactly what the new command asks for.
        self.ok("install", "--extension-id", ID_B, "--browser", "chromium", "--browser=brave")
        self.assertEqual(self.record(), ["InstallDir=" + self.data, "StorageDir=" + self.storage_dir,
                                         "Manifest=" + self.manifest("chromium"), "Manifest=" + self.manifest("brave")])
        for browser in ("chrome", "vivaldi"):
            self.assertFalse(os.path.exists(self.manifest(browser)), browser)
        with open(self.manifest("brave")) as f:
            self.assertEqual(json.load(f)["allowed_origins"], [ORIGIN_B])
        self.assertEqual(self.run_installer("status")[0], 0)

        # Foreign files: a manifest of the same name naming another program,
        # and a file of someone else's in the data folder.
        foreign = json.dumps({"name": "com.ostrel.native_host", "path": "/opt/other/host", "type": "stdio",
                              "allowed_origins": [ORIGIN_A]})
        with open(self.manifest("chrome"), "w") as f:
            f.write(foreign)
        with open(os.path.join(self.data, "notes.txt"), "w") as f:
            f.write("mine")
        before = tree(self.home)
        out = self.ok("uninstall")
        self.assertIn("Left %s: it is not this installation's" % self.manifest("chrome"), out)
        after = tree(self.home)
        removed = set(before) - set(after)
        self.assertEqual(removed, {self.manifest("chromium"), self.manifest("brave"), host,
                                   os.path.join(self.data, "ostrel-install"), os.path.join(self.data, "config.json")})
        with open(self.manifest("chrome")) as f:
            self.assertEqual(f.read(), foreign)
        self.assertEqual(self.record(), ["StorageDir=" + self.storage_dir])
        self.assertEqual(len(self.items()), 2)

        status, out, _ = self.run_installer("status")
        self.assertEqual(status, 1)
        self.assertIn("uninstall --remove-records removes them", out)

        # The records go, and only this installation's.
        self.ok("uninstall", "--remove-records")
        self.assertEqual([item["attribute.storage_dir"] for item in self.items()], ["/srv/other"])
        self.assertFalse(os.path.exists(self.state))
        self.assertTrue(os.path.exists(os.path.join(self.data, "notes.txt")))
        # Nothing left: it still succeeds.
        self.ok("uninstall", "--remove-records")

    def test_firefox(self):
        out = self.ok("install", "--firefox-extension-id", ADDON, "--browser", "firefox")
        self.assertIn("Wrote %s (Firefox)" % self.firefox_manifest(), out)
        host = os.path.join(self.data, "native-host")
        with open(self.firefox_manifest(), "rb") as f:
            text = f.read().decode()
        description = json.loads(text)["description"]
        self.assertTrue(description.startswith("Ostrel native host "), description)
        self.assertEqual(text, '{\n  "name": "com.ostrel.native_host",\n  "description": %s,\n  "path": %s,\n'
                               '  "type": "stdio",\n  "allowed_extensions": [\n    "%s"\n  ]\n}\n'
                         % (json.dumps(description), json.dumps(host), ADDON))
        with open(os.path.join(self.data, "config.json")) as f:
            self.assertEqual(json.load(f), {"allowed_extensions": [ADDON], "storage_dir": self.storage_dir})
        for browser in BROWSER_FOLDERS:  # Firefox alone: no Chromium manifest
            self.assertFalse(os.path.exists(self.manifest(browser)), browser)
        self.assertEqual(self.record(), ["InstallDir=" + self.data, "StorageDir=" + self.storage_dir,
                                         "Manifest=" + self.firefox_manifest()])

        status, out, _ = self.run_installer("status")
        self.assertEqual(status, 0, out)
        self.assertIn("Started as Firefox starts it (%s %s %s): it answers" % (host, self.firefox_manifest(), ADDON),
                      out)
        self.assertNotIn("as Chromium starts it", out)

        # Both kinds: the default Chromium browsers and Firefox, one config.json.
        self.ok("install", "--extension-id", ID_A, "--firefox-extension-id", ADDON)
        with open(os.path.join(self.data, "config.json")) as f:
            self.assertEqual(json.load(f), {"allowed_origins": [ORIGIN_A], "allowed_extensions": [ADDON],
                                            "storage_dir": self.storage_dir})
        self.assertEqual(self.record()[2:], ["Manifest=" + self.manifest("chrome"),
                                             "Manifest=" + self.manifest("chromium"),
                                             "Manifest=" + self.firefox_manifest()])
        status, out, _ = self.run_installer("status")
        self.assertEqual(status, 0, out)
        self.assertIn("Started as Chromium starts it", out)
        self.assertIn("Started as Firefox starts it", out)

        self.ok("uninstall", "--remove-records")
        self.assertFalse(os.path.exists(self.firefox_manifest()))
        self.assert_nothing_installed()

    def test_firefox_status_fails_on_a_manifest_for_another_addon(self):
        self.ok("install", "--firefox-extension-id", ADDON)
        self.assertEqual(self.run_installer("status")[0], 0)
        with open(self.firefox_manifest()) as f:
            text = f.read()
        with open(self.firefox_manifest(), "w") as f:
            f.write(text.replace(ADDON, "other@example.com"))
        status, out, _ = self.run_installer("status")
        self.assertEqual(status, 1, out)
        self.assertIn("Problem: the Firefox manifest %s and config.json allow different add-ons"
                      % self.firefox_manifest(), out)
        # Still this installation's (it names its host): uninstall removes it.
        self.ok("uninstall", "--remove-records")
        self.assertFalse(os.path.exists(self.firefox_manifest()))
        self.assert_nothing_installed()

    def test_user_data_dir(self):
        profile = os.path.join(self.root, "profile")
        self.ok("install", "--extension-id", ID_A, "--browser", "chromium", "--user-data-dir", profile + "/")
        manifest = os.path.join(profile, "NativeMessagingHosts", MANIFEST)
        self.assertEqual(self.record(), ["InstallDir=" + self.data, "StorageDir=" + self.storage_dir,
                                         "Manifest=" + manifest])
        self.assertFalse(os.path.exists(self.manifest("chromium")))
        self.assertEqual(self.run_installer("status")[0], 0)
        self.ok("uninstall", "--remove-records")
        self.assertFalse(os.path.exists(manifest))
        self.assert_nothing_installed()

    def test_status_fails_on_a_locked_keyring_and_a_silent_host(self):
        self.ok("install", "--extension-id", ID_A, "--storage-dir", "/srv/locked-test")
        self.save_with_host(self.data)
        self.session.lock()
        try:
            status, out, _ = self.run_installer("status")
            self.assertEqual(status, 1)
            self.assertIn("Problem: the Secret Service: The Secret Service collection is locked.", out)
            # Removing the records is refused before anything else goes.
            before = tree(self.home)
            status, out, err = self.run_installer("uninstall", "--remove-records")
            self.assertEqual(status, 1)
            self.assertIn("cannot be removed: The Secret Service collection is locked. Nothing was removed", err)
            self.assertEqual(tree(self.home), before)
        finally:
            self.session.unlock()
        self.assertEqual(len([i for i in self.items() if i["attribute.storage_dir"] == "/srv/locked-test"]), 1)
        self.assertEqual(self.run_installer("status")[0], 0)

        # A program that looks like the host (it carries the version line) but never answers.
        host = os.path.join(self.data, "native-host")
        with open(host, "w") as f:
            f.write("#!/bin/sh\n# Ostrel native host 0.1.0 (C++)\nexec sleep 60\n")
        started = time.monotonic()
        status, out, _ = self.run_installer("status")
        self.assertEqual(status, 1)
        self.assertIn("Problem: the host gave no answer when started as Chromium starts it", out)
        self.assertLess(time.monotonic() - started, PATIENCE_SECONDS)
        self.ok("uninstall", "--remove-records")
        self.assert_nothing_installed()

    def test_bad_usage_changes_nothing(self):
        self.ok("install", "--extension-id", ID_A)
        before = tree(self.home)
        cases = [
            [],
            ["setup"],
            ["install"],
            ["install", "--extension-id", "x" * 32],
            ["install", "--extension-id", ID_A, "--browser", "opera"],
            ["install", "--extension-id", ID_A, "--browser", "chrome", "--browser", "edge", "--user-data-dir", "/tmp/p"],
            ["install", "--extension-id", ID_A, "--storage-dir", "relative"],
            ["install", "--extension-id", ID_A, "--install-dir", "/tmp/x"],
            ["uninstall", "--extension-id", ID_A],
            ["status", "--remove-records"],
            ["install", "--browser", "firefox"],
            ["install", "--extension-id", ID_A, "--browser", "firefox"],
            ["install", "--firefox-extension-id", "agent-test"],
            ["install", "--firefox-extension-id", ADDON, "--browser", "chrome"],
        ]
        for args in cases:
            with self.subTest(args=args):
                status, out, err = self.run_installer(*args)
                self.assertEqual((status, out), (2, ""))
                self.assertIn("usage: ostrel-install install --extension-id ID", err)
                self.assertEqual(tree(self.home), before)

    def test_refusals_before_any_change(self):
        # A manifest folder that is a link, and a foreign program in the data folder.
        elsewhere = os.path.join(self.root, "elsewhere")
        os.makedirs(elsewhere)
        os.makedirs(os.path.join(self.config_home, "chromium"))
        os.symlink(elsewhere, os.path.join(self.config_home, "chromium", "NativeMessagingHosts"))
        before = tree(self.home)
        status, _, err = self.run_installer("install", "--extension-id", ID_A)
        self.assertEqual(status, 1)
        self.assertIn("NativeMessagingHosts is a link", err)
        self.assertEqual(tree(self.home), before)
        self.assertEqual(os.listdir(elsewhere), [])

        os.remove(os.path.join(self.config_home, "chromium", "NativeMessagingHosts"))
        os.makedirs(self.data)
        with open(os.path.join(self.data, "native-host"), "w") as f:
            f.write("someone else's program")
        before = tree(self.home)
        status, _, err = self.run_installer("install", "--extension-id", ID_A)
        self.assertEqual(status, 1)
        self.assertIn("native-host is not this host's and would be overwritten", err)
        self.assertEqual(tree(self.home), before)

    def test_install_linux_flag_runs_the_installer(self):
        host = os.path.join(os.path.dirname(INSTALLER), "native-host")
        status, out, err = self.run_installer("--install-linux", ID_A, program=host)
        self.assertEqual((status, err), (0, ""))
        self.assertIn("Installed for the current user", out)
        with open(self.manifest("chromium")) as f:
            self.assertEqual(json.load(f)["allowed_origins"], [ORIGIN_A])
        # Output and status are the installer's own.
        self.assertEqual(self.run_installer("--install-linux", "bad", program=host),
                         self.run_installer("install", "--extension-id", "bad"))
        self.ok("uninstall")

    def test_killed_runs_are_finished_by_the_next(self):
        durations = {}
        for name, args in (("install", ["install", "--extension-id", ID_A, "--browser", "chrome",
                                        "--browser", "vivaldi", "--browser", "edge"]),
                           ("uninstall", ["uninstall", "--remove-records"])):
            started = time.monotonic()
            self.ok(*args)
            durations[name] = time.monotonic() - started
        install_args = ["install", "--extension-id", ID_A, "--browser", "chrome", "--browser", "vivaldi",
                        "--browser", "edge"]
        for attempt in range(4):
            with self.subTest(attempt=attempt):
                # Killed install, then install again: complete.
                self.kill_after(install_args, self.rng.uniform(0, durations["install"]))
                self.ok(*install_args)
                self.assertEqual(self.run_installer("status")[0], 0)
                self.save_with_host(self.data)
                # Killed uninstall, then uninstall again: nothing left, items gone.
                self.kill_after(["uninstall", "--remove-records"], self.rng.uniform(0, durations["uninstall"]))
                self.ok("uninstall", "--remove-records")
                self.assert_nothing_installed()
                self.assertEqual([i for i in self.items() if i["attribute.storage_dir"] == self.storage_dir], [])

    def kill_after(self, args, delay):
        with subprocess.Popen([INSTALLER, *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env=self.env) as p:
            time.sleep(delay)
            p.send_signal(signal.SIGKILL)
            p.wait(timeout=PATIENCE_SECONDS)


if __name__ == "__main__":
    unittest.main(verbosity=2)

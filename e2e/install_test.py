#!/usr/bin/env python3
"""Process-level tests of ostrel-install.exe under Wine.

Each test unpacks the two programs into a scratch "package" folder (as a user
unpacks the zip), runs the installer there with install and storage folders
of its own, and checks what a browser would find: the registry values (read
back with RegGetValueW through e2e_reg_probe.exe), the host manifest and
config.json, and the host started from the manifest's "path" serving the
extension. One test uses the default folders below the prefix's
%LOCALAPPDATA%. Registrations of the host's name are removed before and after
each test; the Wine prefix is the project's test prefix.

Environment: OSTREL_HOST_EXE, OSTREL_INSTALLER_EXE, OSTREL_ECHO_EXE (holds the
Wine session open), OSTREL_REG_PROBE_EXE, OSTREL_FAKE_HOST_EXE (a stand-in host
that fails --version and marks each start), OSTREL_ZIP (the release package),
OSTREL_OBJDUMP.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402
from hostlib import ORIGIN, OTHER_ORIGIN, error_body, split_frames, win_path  # noqa: E402

BUILD = os.path.join(hostlib.ROOT, "build/windows")
HOST_EXE = os.environ.get("OSTREL_HOST_EXE", os.path.join(BUILD, "native-host.exe"))
INSTALLER_EXE = os.environ.get("OSTREL_INSTALLER_EXE", os.path.join(BUILD, "ostrel-install.exe"))
ECHO_EXE = os.environ.get("OSTREL_ECHO_EXE", os.path.join(BUILD, "e2e_echo.exe"))
REG_PROBE_EXE = os.environ.get("OSTREL_REG_PROBE_EXE", os.path.join(BUILD, "e2e_reg_probe.exe"))
FAKE_HOST_EXE = os.environ.get("OSTREL_FAKE_HOST_EXE", os.path.join(BUILD, "e2e_fake_host.exe"))
ZIP = os.environ.get("OSTREL_ZIP", os.path.join(BUILD, "ostrel-native-host-0.1.0-win64.zip"))
WINEPREFIX = os.environ.get("OSTREL_WINEPREFIX", os.path.join(hostlib.ROOT, ".wine"))

ID_A = ORIGIN[len("chrome-extension://") : -1]
ID_P = OTHER_ORIGIN[len("chrome-extension://") : -1]
ID_B = "b" * 32
ORIGIN_B = "chrome-extension://" + ID_B + "/"

HOST_NAME = "com.ostrel.native_host"
# CMake's version: the manifest, the Settings entry and --version must show it.
VERSION = os.environ.get("OSTREL_VERSION", "0.1.0")
DESCRIPTION = "Ostrel native host " + VERSION + ": keeps agent connection records for the Ostrel extension"
RECORD_KEY = r"Software\Ostrel\NativeHost"
# The installation record's last lines: its format and the version that wrote it.
RECORD_FORMAT_LINES = ["Format=1.1", "Version=" + VERSION]
SETTINGS_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\OstrelNativeHost"
INSTALLED_FILES = [HOST_NAME + ".json", "config.json", "native-host.exe", "ostrel-install.exe"]
KEYS = {
    "chrome": r"Software\Google\Chrome\NativeMessagingHosts\com.ostrel.native_host",
    "chromium": r"Software\Chromium\NativeMessagingHosts\com.ostrel.native_host",
    "edge": r"Software\Microsoft\Edge\NativeMessagingHosts\com.ostrel.native_host",
}
FIREFOX_KEY = r"Software\Mozilla\NativeMessagingHosts\com.ostrel.native_host"
FIREFOX_MANIFEST = HOST_NAME + ".firefox.json"
ADDON = "agent-test@example.com"
VERSION_LINE = "Ostrel native host " + VERSION + " (C++)"
UNAUTHORIZED = error_body("UNAUTHORIZED_CALLER", "This browser extension is not approved for this native host.")

setUpModule, tearDownModule = hostlib.wine_session_for_module(ECHO_EXE)


def run_checked(exe, *args):
    status, out, err = hostlib.run_program(exe, args)
    if status != 0:
        raise AssertionError("%s %r: status %d, %r" % (os.path.basename(exe), args, status, err))
    return out.decode()


def registrations():
    """{browser: default value of its key, or None when there is no key}."""
    values = json.loads(run_checked(REG_PROBE_EXE, "get", *KEYS.values()))
    return {browser: values[key] for browser, key in KEYS.items()}


def clear_registrations():
    """Removes the browsers' keys (Firefox's too), the installation record and the Settings entry."""
    run_checked(REG_PROBE_EXE, "delete", *KEYS.values(), FIREFOX_KEY, RECORD_KEY, SETTINGS_KEY)


def key_exists(*keys):
    """{key: whether it exists}."""
    return json.loads(run_checked(REG_PROBE_EXE, "exists", *keys))


def key_values(key):
    """Every value of a key ({name: value}), or None when there is no key."""
    return json.loads(run_checked(REG_PROBE_EXE, "values", key))[key]


def registry_state():
    """Every value of every key the installer writes, in one look."""
    return json.loads(run_checked(REG_PROBE_EXE, "values", *KEYS.values(), FIREFOX_KEY, RECORD_KEY, SETTINGS_KEY))


POLICY_KEYS = {
    "chrome": r"Software\Policies\Google\Chrome",
    "chromium": r"Software\Policies\Chromium",
    "edge": r"Software\Policies\Microsoft\Edge",
}


def reg(*args):
    """Wine's reg.exe, for the values the probe does not write (numbers, machine keys)."""
    return run_checked("reg.exe", *args)


def set_policy(root, browser, name, value):
    """A browser policy: a number, or a list (the values "1", "2", ... of a subkey)."""
    key = root + "\\" + POLICY_KEYS[browser]
    if isinstance(value, int):
        reg("add", key, "/v", name, "/t", "REG_DWORD", "/d", str(value), "/f")
    else:
        for i, text in enumerate(value):
            reg("add", key + "\\" + name, "/v", str(i + 1), "/t", "REG_SZ", "/d", text, "/f")


def clear_policies():
    for root in ("HKLM", "HKCU"):
        for key in POLICY_KEYS.values():
            hostlib.run_program("reg.exe", ["delete", root + "\\" + key, "/f"])


def nothing_registered():
    """True when no browser key, no installation record and no Settings entry is left."""
    return not any(key_exists(*KEYS.values(), FIREFOX_KEY, RECORD_KEY, SETTINGS_KEY).values())


def unix_path(windows):
    """The Unix path of a path on Wine's Z: (the root) or C: (the prefix) drive."""
    drive, rest = windows[:2].upper(), windows[2:].replace("\\", "/")
    if drive == "Z:":
        return rest
    if drive == "C:":
        return os.path.join(WINEPREFIX, "drive_c") + rest
    raise ValueError(windows)


def unwritable_folder():
    """A folder in which no file can be created even by root (sysfs), as a Windows path; None if there is none."""
    try:
        with open("/sys/kernel/ostrel-probe", "w"):
            pass
    except OSError:
        return win_path("/sys/kernel")
    os.remove("/sys/kernel/ostrel-probe")
    return None


def read_json(path):
    with open(path, "rb") as f:
        return json.loads(f.read().decode("utf-8"))


def close_session(session):
    result = session.close()
    session.proc.stdout.close()
    session.proc.stderr.close()
    return result


def write_text(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def run_as_written(command_line, folder):
    """Runs a command line from the registry exactly as written, as Settings does: through a .bat file in
    folder (cmd /c from here would re-quote it); (status, stdout, stderr) as text."""
    bat = os.path.join(folder, "as-written.bat")
    with open(bat, "w", encoding="utf-8", newline="\r\n") as f:
        f.write("@" + command_line + "\n@exit /b %errorlevel%\n")
    status, out, err = hostlib.run_program("cmd.exe", ["/c", win_path(bat)])
    return status, out.decode("utf-8"), err.decode("utf-8")


def today():
    """The day as the Settings entry's InstallDate writes it."""
    return time.strftime("%Y%m%d")


def tree(root):
    """Every file and folder below root, relative, with file contents (small
    files as they are, larger ones by their SHA-256)."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for d in dirs:
            found[os.path.relpath(os.path.join(folder, d), root) + "/"] = None
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            found[os.path.relpath(os.path.join(folder, name), root)] = (
                data if len(data) <= 256 else hashlib.sha256(data).hexdigest())
    return found


class InstallCase(unittest.TestCase):
    """A scratch folder holding the unpacked package, the install folder and the records."""

    scratch_name = "work"

    def setUp(self):
        clear_registrations()
        self.root = tempfile.mkdtemp(prefix="ostrel-install-")
        self.base = os.path.join(self.root, self.scratch_name)
        self.package = os.path.join(self.base, "package")
        os.makedirs(self.package)
        for exe in (HOST_EXE, INSTALLER_EXE):
            shutil.copyfile(exe, os.path.join(self.package, os.path.basename(exe)))
        self.installer = os.path.join(self.package, "ostrel-install.exe")
        self.install_dir = os.path.join(self.base, "host")
        self.store = os.path.join(self.base, "records")
        self.manifest_win = win_path(self.install_dir) + "\\" + HOST_NAME + ".json"

    def tearDown(self):
        clear_registrations()
        shutil.rmtree(self.root, ignore_errors=True)

    def run_installer(self, *args):
        status, out, err = hostlib.run_program(self.installer, args)
        return status, out.decode("utf-8"), err.decode("utf-8")

    def install(self, *ids, browsers=(), store=None, extra=(), addons=()):
        status, out, err = self.run_installer(*self.install_args(*ids, browsers=browsers, store=store, addons=addons),
                                              *extra)
        self.assertEqual((status, err), (0, ""), out)
        return out

    def install_args(self, *ids, browsers=(), store=None, addons=()):
        args = ["install"]
        for i in ids:
            args += ["--extension-id", i]
        for a in addons:
            args += ["--firefox-extension-id", a]
        for b in browsers:
            args += ["--browser", b]
        return args + ["--install-dir", win_path(self.install_dir), "--storage-dir", win_path(store or self.store)]

    def uninstall(self, *extra, expect_status=0):
        status, out, err = self.run_installer("uninstall", "--install-dir", win_path(self.install_dir), *extra)
        self.assertEqual(status, expect_status, out + err)
        return out, err

    def status(self):
        return self.run_installer("status", "--install-dir", win_path(self.install_dir))

    def assert_incomplete(self, line):
        """status exits with 1, names the problem `line` and ends saying the installation is incomplete."""
        status, out, err = self.status()
        self.assertEqual((status, err), (1, ""), out)
        self.assertIn(line, out)
        self.assertTrue(out.endswith("Installation incomplete\n"), out)

    def path_in_install_dir(self, name):
        return os.path.join(self.install_dir, name)

    def manifest(self):
        return read_json(self.path_in_install_dir(HOST_NAME + ".json"))

    def config(self):
        return read_json(self.path_in_install_dir("config.json"))

    def expected_manifest(self, origins):
        return {
            "name": HOST_NAME,
            "description": DESCRIPTION,
            "path": win_path(self.install_dir) + "\\native-host.exe",
            "type": "stdio",
            "allowed_origins": origins,
        }

    def assert_installed(self, origins, browsers=tuple(KEYS), store=None):
        self.assertEqual(self.manifest(), self.expected_manifest(origins))
        self.assertEqual(self.config(), {"allowed_origins": origins, "storage_dir": win_path(store or self.store)})
        expected = {b: (self.manifest_win if b in browsers else None) for b in KEYS}
        self.assertEqual(registrations(), expected)

    def serve_round_trip(self, origin=ORIGIN):
        """Starts the host from the registered manifest's path as a browser would: status, save, load."""
        registered = registrations()
        exe = unix_path(read_json(unix_path(registered["edge"] or registered["chrome"]))["path"])
        record = hostlib.agent_record()
        session = hostlib.Session(exe, origin)
        self.assertEqual(session.request({"op": "status", "slot": "agent"})["ok"], True)
        self.assertEqual(session.request({"op": "save", "slot": "agent", "value": record})["ok"], True)
        loaded = session.request({"op": "load", "slot": "agent"})
        status, rest, err = close_session(session)
        self.assertEqual((status, rest, err), (0, b"", b""))
        self.assertEqual(loaded["value"], record)

    def refused(self, exe, origin):
        status, out, _ = hostlib.run_program(exe, [origin])
        self.assertEqual((status, split_frames(out)), (1, [UNAUTHORIZED]))


class InstallTest(InstallCase):
    def test_one_extension_registered_with_every_browser_and_served(self):
        out = self.install(ID_A)
        self.assertIn("Registered for Chrome: HKCU\\" + KEYS["chrome"], out)
        self.assert_installed([ORIGIN])
        self.assertEqual(sorted(os.listdir(self.install_dir)), sorted(INSTALLED_FILES))
        for built, name in ((HOST_EXE, "native-host.exe"), (INSTALLER_EXE, "ostrel-install.exe")):
            with open(built, "rb") as a, open(self.path_in_install_dir(name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        self.serve_round_trip()
        self.refused(self.path_in_install_dir("native-host.exe"), ORIGIN_B)

        status, out, err = self.status()
        self.assertEqual((status, err), (0, ""), out)
        for line in (
            "Installation record: HKCU\\" + RECORD_KEY,
            "Chrome: registered, " + self.manifest_win,
            "Chromium: registered, " + self.manifest_win,
            "Edge: registered, " + self.manifest_win,
            "  allows " + ORIGIN,
            "  records in " + win_path(self.store),
            "Version: " + VERSION_LINE,
            "Started as the browser starts it: it answers",
            "Records folder: " + win_path(self.store),
            "Settings > Apps: Ostrel native host " + VERSION,
            "Installation complete",
        ):
            self.assertIn(line + "\n", out)
        self.assertNotIn("Problem", out)

    def test_settings_entry_and_its_uninstall_string(self):
        self.install(ID_A, browsers=["edge"])
        quiet = '"%s\\ostrel-install.exe" uninstall' % win_path(self.install_dir)
        values = key_values(SETTINGS_KEY)
        size = values.pop("EstimatedSize")
        self.assertIn(values.pop("InstallDate"), {today(), time.strftime("%Y%m%d", time.localtime(time.time() - 60))})
        self.assertEqual(values, {
            "DisplayName": "Ostrel native host",
            "DisplayVersion": VERSION,
            "Publisher": "Ostrel",
            "InstallLocation": win_path(self.install_dir),
            "DisplayIcon": win_path(self.install_dir) + "\\native-host.exe,0",
            "UninstallString": quiet + " --from-settings",
            "QuietUninstallString": quiet,
            "NoModify": 1,
            "NoRepair": 1,
            "SystemComponent": 0,
        })
        files = sum(os.path.getsize(self.path_in_install_dir(n)) for n in INSTALLED_FILES)
        self.assertEqual(size, (files + 1023) // 1024)
        self.assertEqual(key_values(RECORD_KEY), {"Installation": [
            "InstallDir=" + win_path(self.install_dir), "StorageDir=" + win_path(self.store), "Browsers=edge",
            *RECORD_FORMAT_LINES]})

        # The quiet command as it is: the installed copy, from the folder it removes. (UninstallString
        # would open windows, which nothing here can answer; the in-process tests fake them.)
        status, out, err = run_as_written(quiet, self.root)
        self.assertEqual((status, err), (0, ""), out)
        self.assertFalse(os.path.exists(self.install_dir))
        self.assertEqual(key_exists(KEYS["edge"], SETTINGS_KEY), {KEYS["edge"]: False, SETTINGS_KEY: False})
        # The record stays, naming only the records it kept.
        self.assertEqual(key_values(RECORD_KEY), {"Installation": ["StorageDir=" + win_path(self.store), "Browsers=edge",
                                                                   *RECORD_FORMAT_LINES]})
        # The running copy moved itself to the temporary folder and is gone once it has ended.
        temp = os.path.join(WINEPREFIX, "drive_c")
        for _ in range(100):
            left = [os.path.join(d, f) for d, _, fs in os.walk(temp) for f in fs if f.startswith("ostrel-install.exe.old-")]
            if not left:
                break
            time.sleep(0.1)
        self.assertEqual(left, [])

    def test_settings_uninstall_with_a_host_running_changes_nothing_then_finishes(self):
        self.install(ID_A)
        self.serve_round_trip()
        quiet = key_values(SETTINGS_KEY)["QuietUninstallString"]
        running = hostlib.Session(self.path_in_install_dir("native-host.exe"), ORIGIN)
        try:
            self.assertTrue(running.request({"op": "status", "slot": "agent"})["ok"])
            before = (registry_state(), tree(self.base))
            status, out, err = run_as_written(quiet, self.root)
            self.assertEqual((status, out), (1, ""))
            self.assertEqual(err, "ostrel-install: " + win_path(self.install_dir) + "\\native-host.exe is in use:"
                                  " close Chrome, Chromium and Edge (every window), then run \"" +
                             win_path(self.install_dir) + "\\ostrel-install.exe\" uninstall --install-dir \"" +
                             win_path(self.install_dir) + "\" again; nothing was removed\n")
            # Every file and the entry are still there, and the entry still names a working uninstaller.
            self.assertEqual((registry_state(), tree(self.base)), before)
            self.assertTrue(running.request({"op": "status", "slot": "agent"})["ok"])
        finally:
            close_session(running)
        status, out, err = run_as_written(quiet, self.root)
        self.assertEqual((status, err), (0, ""), out)
        self.assertFalse(os.path.exists(self.install_dir))
        self.assertEqual(os.listdir(self.store), ["agent.dpapi"])
        self.assertEqual({k: v for k, v in key_exists(*KEYS.values(), SETTINGS_KEY, RECORD_KEY).items() if v},
                         {RECORD_KEY: True})
        self.uninstall("--remove-records")
        self.assertFalse(os.path.exists(self.store))
        self.assertTrue(nothing_registered())

    def test_two_extensions_keep_their_order(self):
        self.install(ID_P, ID_A)
        self.assert_installed([OTHER_ORIGIN, ORIGIN])
        self.serve_round_trip(ORIGIN)
        self.serve_round_trip(OTHER_ORIGIN)

    def test_reinstall_is_exactly_the_last_command(self):
        self.install(ID_A)
        other_store = os.path.join(self.base, "other records")
        self.serve_round_trip()
        out = self.install(ID_B, browsers=["edge"], store=other_store)
        self.assert_installed([ORIGIN_B], browsers=["edge"], store=other_store)
        self.assertIn("Removed the registration for Chrome\n", out)
        self.assertIn("Removed the registration for Chromium\n", out)
        self.assertIn("The records saved before stay in " + win_path(self.store), out)
        self.refused(self.path_in_install_dir("native-host.exe"), ORIGIN)
        self.serve_round_trip(ORIGIN_B)
        self.assertTrue(os.path.exists(os.path.join(other_store, "agent.dpapi")))
        # The parent keys the installer created for Chromium went with the registration.
        self.assertEqual(key_exists(r"Software\Chromium\NativeMessagingHosts", r"Software\Chromium"),
                         {r"Software\Chromium\NativeMessagingHosts": False, r"Software\Chromium": False})

    def test_reinstall_elsewhere_leaves_nothing_of_the_old_one(self):
        self.install(ID_A)
        self.serve_round_trip()
        old_dir, old_manifest = self.install_dir, self.manifest_win
        self.install_dir = os.path.join(self.base, "new host")
        self.manifest_win = win_path(self.install_dir) + "\\" + HOST_NAME + ".json"
        out = self.install(ID_B, browsers=["edge"])
        self.assertIn("Removed the earlier installation in " + win_path(old_dir) + "\n", out)
        self.assertFalse(os.path.exists(old_dir))
        self.assert_installed([ORIGIN_B], browsers=["edge"])
        self.assertNotIn(old_manifest, json.dumps(registrations()))
        self.assertEqual(key_values(SETTINGS_KEY)["InstallLocation"], win_path(self.install_dir))
        self.assertEqual(key_values(RECORD_KEY)["Installation"][0], "InstallDir=" + win_path(self.install_dir))
        self.assertEqual(self.status()[0], 0)
        self.uninstall("--remove-records")
        self.assertTrue(nothing_registered())
        self.assertFalse(os.path.exists(self.store))

    def test_leftovers_of_a_killed_run_are_reported_then_swept(self):
        self.install(ID_A)
        for name in ("config.json.tmp-999-0", HOST_NAME + ".json.tmp-999-1", "native-host.exe.old-999-2"):
            with open(self.path_in_install_dir(name), "wb") as f:
                f.write(b"{\"half\":")
        with open(os.path.join(self.store, ".agent-4242"), "wb") as f:
            f.write(b"partial")
        status, out, _ = self.status()
        self.assertEqual(status, 0, out)
        self.assertIn("Note: leftovers of interrupted installer runs in " + win_path(self.install_dir) + ": ", out)
        self.assertIn("native-host.exe.old-999-2", out)
        self.assertIn("Note: temporary files of interrupted saves in " + win_path(self.store) + ": .agent-4242\n", out)
        self.install(ID_B)
        self.assert_installed([ORIGIN_B])
        self.assertEqual(sorted(os.listdir(self.install_dir)), sorted(INSTALLED_FILES))

    def test_upgrade_while_the_host_runs(self):
        self.install(ID_A)
        running = hostlib.Session(self.path_in_install_dir("native-host.exe"), ORIGIN)
        try:
            self.assertTrue(running.request({"op": "status", "slot": "agent"})["ok"])
            out = self.install(ID_A, ID_B)
            self.assertIn("The running copy keeps going until it ends; new starts use the new one", out)
            self.assert_installed([ORIGIN, ORIGIN_B])
            self.assertEqual(self.status()[0], 0)
            self.serve_round_trip(ORIGIN_B)  # a new connection starts the new copy
            self.assertTrue(running.request({"op": "status", "slot": "agent"})["ok"])  # the old one still serves
            # The old copy could not be removed, so nothing is.
            before = (registry_state(), tree(self.base))
            _, err = self.uninstall(expect_status=1)
            old = [n for n in os.listdir(self.install_dir) if n.startswith("native-host.exe.old-")]
            self.assertEqual(err, "ostrel-install: " + win_path(self.path_in_install_dir(old[0])) + " is in use:"
                                  " close Chrome, Chromium and Edge (every window), then run \"" +
                             win_path(self.installer) + "\" uninstall --install-dir \"" + win_path(self.install_dir) +
                             "\" again; nothing was removed\n")
            self.assertEqual((registry_state(), tree(self.base)), before)
        finally:
            status, _, _ = close_session(running)
        self.assertEqual(status, 0)
        self.uninstall()  # now the old copy goes too
        self.assertFalse(os.path.exists(self.install_dir))

    def test_an_old_copy_goes_at_the_next_run_whatever_folder_it_is_about(self):
        self.install(ID_A)
        running = hostlib.Session(self.path_in_install_dir("native-host.exe"), ORIGIN)
        try:
            self.assertTrue(running.request({"op": "status", "slot": "agent"})["ok"])
            self.install(ID_B)
        finally:
            close_session(running)
        self.assertEqual(len([n for n in os.listdir(self.install_dir) if ".old-" in n]), 1)
        elsewhere = os.path.join(self.base, "elsewhere")
        os.makedirs(elsewhere)
        status, out, err = self.run_installer("uninstall", "--install-dir", win_path(elsewhere))
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual(sorted(os.listdir(self.install_dir)), sorted(INSTALLED_FILES))
        self.assertEqual(self.status()[0], 0)

    def test_a_reinstall_elsewhere_with_the_old_host_running_says_the_command_that_finishes_it(self):
        self.install(ID_A)
        old_dir = self.install_dir
        running = hostlib.Session(self.path_in_install_dir("native-host.exe"), ORIGIN)
        try:
            self.assertTrue(running.request({"op": "status", "slot": "agent"})["ok"])
            self.install_dir = os.path.join(self.base, "new host")
            args = self.install_args(ID_B, browsers=["edge"])
            status, out, err = self.run_installer(*args)
            self.assertEqual(status, 1, out + err)
            self.assertEqual(key_values(SETTINGS_KEY)["InstallLocation"], win_path(self.install_dir))
            command = ('"%s" install --extension-id %s --browser edge --install-dir "%s" --storage-dir "%s"'
                       % (win_path(self.installer), ID_B, win_path(self.install_dir), win_path(self.store)))
            self.assertEqual(err, "ostrel-install: " + win_path(old_dir) + "\\native-host.exe is in use: close"
                                  " Chrome, Chromium and Edge (every window), then run " + command + " again\n")
            status, out, _ = self.status()
            self.assertEqual(status, 1, out)
            self.assertIn("Problem: the earlier installation in " + win_path(old_dir) + " was not fully removed: run " +
                          command + " again\n", out)
        finally:
            close_session(running)
        # What it says, as written: the new installation stays, the old one goes.
        status, out, err = run_as_written(command, self.root)
        self.assertEqual((status, err), (0, ""), out)
        self.assertFalse(os.path.exists(old_dir))
        self.manifest_win = win_path(self.install_dir) + "\\" + HOST_NAME + ".json"
        self.assert_installed([ORIGIN_B], browsers=["edge"])
        self.assertEqual(self.status()[0], 0)

    def test_arguments_from_the_environment_arrive_intact(self):
        """What install-native.ps1 does, with the names it uses: no shell ever quotes these."""
        with open(os.path.join(hostlib.ROOT, "packaging", "install-native.ps1"), encoding="utf-8") as f:
            script = f.read()
        count_name = re.search(r"SetEnvironmentVariable\('(\w+)', \[string\]\$arguments\.Count", script).group(1)
        prefix = re.search(r"\$name = '(\w+)' \+ \(\$i \+ 1\)", script).group(1)
        flag = re.search(r"& \$installer (--[\w-]+)", script).group(1)

        def run(args):
            env = dict(os.environ, **{count_name: str(len(args))},
                       **{prefix + str(i + 1): a for i, a in enumerate(args)})
            proc = subprocess.run([hostlib.WINE_RUN, self.installer, flag], env=env, capture_output=True, timeout=60)
            return proc.returncode, proc.stdout.decode(), proc.stderr.decode()

        base = ["install", "--extension-id", ID_A, "--install-dir", win_path(self.install_dir), "--storage-dir"]
        status, out, err = run(base + [win_path(os.path.join(self.base, 'My "Records"')) + "\\"])
        self.assertEqual((status, out), (2, ""))
        self.assertIn("contains a quotation mark", err)
        store = os.path.join(self.base, "My Records J\u00fcrgen")
        status, out, err = run(base + [win_path(store) + "\\"])  # a trailing backslash, spaces, non-ASCII
        self.assertEqual((status, err), (0, ""), out)
        self.assert_installed([ORIGIN], store=store)


class UninstallTest(InstallCase):
    def test_uninstall_removes_everything_but_the_records(self):
        self.install(ID_A)
        self.serve_round_trip()
        out, _ = self.uninstall()
        self.assertIn("Kept the records in " + win_path(self.store) + " (uninstall --remove-records removes them)\n",
                      out)
        self.assertEqual(registrations(), {b: None for b in KEYS})
        self.assertFalse(any(key_exists(SETTINGS_KEY).values()))
        self.assertFalse(os.path.exists(self.install_dir))
        self.assertEqual(os.listdir(self.store), ["agent.dpapi"])
        status, out, _ = self.status()
        self.assertEqual(status, 1)
        self.assertIn("Problem: not installed; the records of an earlier installation stay in " + win_path(self.store),
                      out)
        self.assertIn("Installation incomplete\n", out)
        # Nothing left to remove is not an error; the records are still found afterwards.
        self.uninstall()
        self.uninstall("--remove-records")
        self.assertFalse(os.path.exists(self.store))
        self.assertTrue(nothing_registered())
        out, _ = self.uninstall("--remove-records")
        self.assertIn("No records folder is known", out)

    def test_records_are_never_stranded_by_a_running_host(self):
        """Install, save, hold the host open, remove with the records: nothing changes; close it; remove again."""
        self.install(ID_A)
        self.serve_round_trip()
        running = hostlib.Session(self.path_in_install_dir("native-host.exe"), ORIGIN)
        try:
            self.assertTrue(running.request({"op": "status", "slot": "agent"})["ok"])
            before = (registry_state(), tree(self.base))
            _, err = self.uninstall("--remove-records", expect_status=1)
            self.assertEqual(err, "ostrel-install: " + win_path(self.install_dir) + "\\native-host.exe is in use:"
                                  " close Chrome, Chromium and Edge (every window), then run \"" +
                             win_path(self.installer) + "\" uninstall --remove-records --install-dir \"" +
                             win_path(self.install_dir) + "\" again; nothing was removed\n")
            self.assertEqual((registry_state(), tree(self.base)), before)
            # The running host saves once more.
            self.assertTrue(running.request({"op": "save", "slot": "agent", "value": hostlib.agent_record()})["ok"])
        finally:
            close_session(running)
        self.uninstall("--remove-records")
        self.assertFalse(os.path.exists(self.store))
        self.assertFalse(os.path.exists(self.install_dir))
        self.assertTrue(nothing_registered())
        self.uninstall("--remove-records")

    def test_remove_records_removes_the_storage_folder(self):
        self.install(ID_A)
        self.serve_round_trip()
        with open(os.path.join(self.store, ".agent-12345"), "wb") as f:  # an interrupted save
            f.write(b"partial")
        os.chmod(os.path.join(self.store, "agent.dpapi"), 0o444)
        self.uninstall("--remove-records")
        self.assertFalse(os.path.exists(self.store))
        self.assertFalse(os.path.exists(self.install_dir))
        self.assertTrue(nothing_registered())

    def test_remove_records_keeps_files_the_host_did_not_write(self):
        self.install(ID_A)
        self.serve_round_trip()
        with open(os.path.join(self.store, "notes.txt"), "wb") as f:
            f.write(b"mine")
        out, _ = self.uninstall("--remove-records")
        self.assertIn("Removed the records in " + win_path(self.store) + "; the folder stays for the files the host"
                      " did not write: notes.txt\n", out)
        self.assertEqual(os.listdir(self.store), ["notes.txt"])
        self.assertTrue(nothing_registered())  # the installation record went with the record files

    def test_remove_records_never_follows_a_link(self):
        self.install(ID_A)
        elsewhere = os.path.join(self.base, "elsewhere")
        os.makedirs(elsewhere)
        with open(os.path.join(elsewhere, "agent.dpapi"), "wb") as f:
            f.write(b"sealed elsewhere")
        os.rmdir(self.store)
        os.symlink(elsewhere, self.store)
        _, err = self.uninstall("--remove-records", expect_status=1)
        self.assertEqual(err, "ostrel-install: the records folder " + win_path(self.store) +
                         " is a link; it was left alone\n")
        self.assertEqual(os.listdir(elsewhere), ["agent.dpapi"])
        self.assertTrue(any(key_exists(RECORD_KEY).values()))  # still known, for a later run

    def test_a_registration_pointing_elsewhere_survives(self):
        foreign = r"C:\Other\com.ostrel.native_host.json"
        run_checked(REG_PROBE_EXE, "set", KEYS["chrome"], foreign)
        out = self.install(ID_A, browsers=["edge", "chromium"])
        self.assertIn("Left the registration for Chrome alone: it names " + foreign, out)
        self.assertEqual(registrations(), {"chrome": foreign, "chromium": self.manifest_win, "edge": self.manifest_win})
        status, out, _ = self.status()
        self.assertEqual(status, 0, out)
        self.assertIn("Chrome: registered to another manifest, " + foreign + "\n", out)
        self.uninstall()
        self.assertEqual(registrations(), {"chrome": foreign, "chromium": None, "edge": None})

    def test_the_same_manifest_spelled_otherwise_is_ours(self):
        """Other case (non-ASCII too), the long-path prefix and REG_EXPAND_SZ name the same file."""
        self.install_dir = os.path.join(self.base, "H\u00f6st")
        self.manifest_win = win_path(self.install_dir) + "\\" + HOST_NAME + ".json"
        self.install(ID_A)
        os.environ["OSTREL_TEST_HOST_DIR"] = win_path(self.install_dir)
        self.addCleanup(os.environ.pop, "OSTREL_TEST_HOST_DIR")
        run_checked(REG_PROBE_EXE, "set", KEYS["chrome"], self.manifest_win.upper())
        run_checked(REG_PROBE_EXE, "set", KEYS["chromium"], "\\\\?\\" + self.manifest_win)
        run_checked(REG_PROBE_EXE, "set-expand", KEYS["edge"], "%OSTREL_TEST_HOST_DIR%\\" + HOST_NAME + ".json")
        status, out, _ = self.status()
        self.assertEqual(status, 0, out)
        self.uninstall()
        self.assertEqual(registrations(), {b: None for b in KEYS})


class RecordsFolderTest(InstallCase):
    """Every records folder an installation used stays reachable until its record files are gone."""

    def folder(self, name):
        return os.path.join(self.base, name)

    def set_record(self, *lines):
        run_checked(REG_PROBE_EXE, "set-lines", RECORD_KEY, "Installation", *lines)

    def fingerprint(self):
        return registry_state(), tree(self.base)

    def test_reinstalls_with_other_records_folders_forget_none(self):
        first, second, third = (self.folder(n) for n in ("R1", "R2", "R3"))
        self.install(ID_A, store=first)
        self.serve_round_trip()
        out = self.install(ID_A, store=second)
        self.assertIn("The records saved before stay in " + win_path(first) + "; the host now keeps them in " +
                      win_path(second) + " (uninstall --remove-records removes them too)\n", out)
        self.serve_round_trip()
        self.install(ID_A, store=third)
        self.assertEqual(key_values(RECORD_KEY)["Installation"][1:4], [
            "StorageDir=" + win_path(third), "Browsers=chrome,chromium,edge",
            "EarlierStorageDir=" + win_path(first)])
        self.assertIn("EarlierStorageDir=" + win_path(second), key_values(RECORD_KEY)["Installation"])
        status, out, _ = self.status()
        self.assertEqual(status, 0, out)
        self.assertIn("Note: the records folder used before, " + win_path(first) + ", is still named; uninstall"
                      " --remove-records removes the records there too\n", out)
        # Kept by a plain uninstall, then all removed by --remove-records.
        out, _ = self.uninstall()
        for store in (third, first, second):
            self.assertIn("Kept the records in " + win_path(store) + " (uninstall --remove-records removes them)\n", out)
        self.assertIn("stay in " + ", ".join(win_path(d) for d in (third, first, second)) + " (uninstall", self.status()[1])
        out, _ = self.uninstall("--remove-records")
        for store in (first, second, third):
            self.assertFalse(os.path.exists(store), store)
        self.assertTrue(nothing_registered())

    def test_a_records_folder_removed_by_hand_is_forgotten(self):
        first, second = self.folder("R1"), self.folder("R2")
        self.install(ID_A, store=first)
        self.serve_round_trip()
        self.install(ID_A, store=second)
        shutil.rmtree(first)  # removed by hand
        self.install(ID_A, store=second)
        self.assertNotIn("EarlierStorageDir=" + win_path(first), key_values(RECORD_KEY)["Installation"])
        # A records folder removed by hand: uninstall still removes the installation record.
        shutil.rmtree(second)
        out, _ = self.uninstall()
        self.assertNotIn("Kept the records", out)
        self.assertTrue(nothing_registered())

    def test_uninstall_after_the_records_folders_were_removed_by_hand(self):
        for extra in ((), ("--remove-records",)):
            with self.subTest(extra=extra):
                self.install(ID_A)
                self.serve_round_trip()
                shutil.rmtree(self.store)
                self.uninstall(*extra)
                self.assertTrue(nothing_registered())
                self.assertFalse(os.path.exists(self.install_dir))

    def test_records_folder_holding_or_inside_the_install_folder_is_refused(self):
        os.makedirs(self.folder("R"))
        cases = [
            ("records folder holds it", self.folder("R") + "/host", self.folder("R"), "contains the install folder"),
            ("the same, spelled otherwise", self.folder("R") + "/host", self.folder("r") + "/", "contains the install folder"),
            ("records inside it", self.folder("I"), self.folder("I") + "/records", "lies inside the install folder"),
            ("deeper, other case", self.folder("I"), self.folder("i") + "/a/b", "lies inside the install folder"),
        ]
        before = self.fingerprint()
        for name, install_dir, store, message in cases:
            with self.subTest(name):
                status, out, err = self.run_installer("install", "--extension-id", ID_A, "--install-dir",
                                                      win_path(install_dir), "--storage-dir", win_path(store))
                self.assertEqual((status, out), (2, ""), err)
                self.assertIn(message, err)
                self.assertEqual(self.fingerprint(), before)

    def test_a_later_versions_lines_are_kept_and_ignored(self):
        self.install(ID_A, browsers=["edge"])
        self.serve_round_trip()
        lines = key_values(RECORD_KEY)["Installation"]
        self.set_record(*lines[:3], "Shortcut=C:\\Start\\Ostrel.lnk", "Format=1.4", "Version=0.2.0")
        status, out, err = self.run_installer("status")
        self.assertEqual((status, err), (0, ""), out)
        status, out, err = self.run_installer("install", "--extension-id", ID_B, "--browser", "edge")
        self.assertEqual((status, err), (0, ""), out)
        self.assert_installed([ORIGIN_B], browsers=["edge"])
        self.assertEqual(key_values(RECORD_KEY)["Installation"],
                         lines[:3] + ["Shortcut=C:\\Start\\Ostrel.lnk"] + RECORD_FORMAT_LINES)
        status, out, err = self.run_installer("uninstall")
        self.assertEqual((status, err), (0, ""), out)
        self.assertFalse(os.path.exists(self.install_dir))
        self.assertEqual(key_values(RECORD_KEY)["Installation"],
                         lines[1:3] + ["Shortcut=C:\\Start\\Ostrel.lnk"] + RECORD_FORMAT_LINES)
        status, out, err = self.run_installer("uninstall", "--remove-records")
        self.assertEqual((status, err), (0, ""), out)
        self.assertFalse(os.path.exists(self.store))
        self.assertTrue(nothing_registered())

    def test_a_later_major_format_changes_nothing(self):
        self.install(ID_A)
        self.serve_round_trip()
        self.set_record("Format=2.0", "Version=3.1.0", "Installations=" + win_path(self.install_dir))
        before = self.fingerprint()
        message = ("ostrel-install: the installation record HKCU\\" + RECORD_KEY + "\\Installation was written by"
                   " version 3.1.0 of this product (record format 2.0), which this installer (version " + VERSION +
                   ") cannot read; nothing was changed: use the installer of version 3.1.0 or later\n")
        given = ["--install-dir", win_path(self.install_dir)]
        for args in (["status"], ["install", "--extension-id", ID_B], ["install", "--extension-id", ID_B, *given],
                     ["uninstall"], ["uninstall", "--remove-records", *given]):
            with self.subTest(args=args[0:2]):
                status, out, err = self.run_installer(*args)
                self.assertEqual((status, out, err), (1, "", message))
                self.assertEqual(self.fingerprint(), before)

    def test_an_installation_of_the_first_record_format_is_upgraded_where_it_is(self):
        """The record as the installer wrote it before records had a format (the rest of the installation is the
        same): a new install without folders keeps them, and uninstall removes all of it."""
        self.install(ID_A, browsers=["edge", "chrome"])
        self.serve_round_trip()
        self.set_record("InstallDir=" + win_path(self.install_dir), "StorageDir=" + win_path(self.store),
                        "Browsers=edge,chrome")
        status, out, err = self.run_installer("install", "--extension-id", ID_B)
        self.assertEqual((status, err), (0, ""), out)
        self.assert_installed([ORIGIN_B])
        self.assertEqual(key_values(RECORD_KEY)["Installation"][-2:], RECORD_FORMAT_LINES)
        self.set_record("InstallDir=" + win_path(self.install_dir), "StorageDir=" + win_path(self.store),
                        "Browsers=edge,chrome,chromium")
        status, out, err = self.run_installer("uninstall", "--remove-records")
        self.assertEqual((status, err), (0, ""), out)
        self.assertFalse(os.path.exists(self.install_dir))
        self.assertFalse(os.path.exists(self.store))
        self.assertTrue(nothing_registered())

    def test_an_installation_without_a_record_is_found_upgraded_and_removed(self):
        """As an earlier version without a record left it: found through its Settings entry or registrations."""
        for found_by in ("Settings entry", "registration"):
            with self.subTest(found_by):
                self.install(ID_A, browsers=["chrome"])
                self.serve_round_trip()
                run_checked(REG_PROBE_EXE, "delete", RECORD_KEY, *([SETTINGS_KEY] if found_by == "registration" else []))
                status, out, err = self.run_installer("install", "--extension-id", ID_B, "--browser", "chrome")
                self.assertEqual((status, err), (0, ""), out)
                self.assert_installed([ORIGIN_B], browsers=["chrome"])
                self.assertEqual(key_values(RECORD_KEY)["Installation"][0], "InstallDir=" + win_path(self.install_dir))
                run_checked(REG_PROBE_EXE, "delete", RECORD_KEY, *([SETTINGS_KEY] if found_by == "registration" else []))
                status, out, err = self.run_installer("uninstall", "--remove-records")
                self.assertEqual((status, err), (0, ""), out)
                self.assertFalse(os.path.exists(self.install_dir))
                self.assertFalse(os.path.exists(self.store))
                self.assertTrue(nothing_registered())


class ForeignFolderTest(InstallCase):
    FOREIGN = {
        "config.json": b'{"theme": "dark"}',
        HOST_NAME + ".json": b'{"name": "com.other.host", "path": "C:\\\\other.exe", "type": "stdio"}',
        "native-host.exe": b"MZ another program",
        "ostrel-install.exe": b"MZ another installer",
        "readme.txt": b"mine",
    }

    def setUp(self):
        super().setUp()
        os.makedirs(self.install_dir)
        for name, data in self.FOREIGN.items():
            with open(self.path_in_install_dir(name), "wb") as f:
                f.write(data)

    def test_uninstall_leaves_a_foreign_folder_intact(self):
        before = tree(self.install_dir)
        out, _ = self.uninstall()
        self.assertEqual(tree(self.install_dir), before)
        for name in INSTALLED_FILES:
            self.assertIn("Left " + win_path(self.path_in_install_dir(name)) + ": it is not this host's\n", out)

    def test_install_refuses_to_overwrite_a_foreign_folder(self):
        before = tree(self.install_dir)
        status, out, err = self.run_installer("install", "--extension-id", ID_A, "--install-dir",
                                              win_path(self.install_dir), "--storage-dir", win_path(self.store))
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, "ostrel-install: " + win_path(self.path_in_install_dir(HOST_NAME + ".json")) +
                         " is not this host's and would be overwritten; choose an empty folder or one of this"
                         " host's installations\n")
        self.assertEqual(tree(self.install_dir), before)
        self.assertTrue(nothing_registered())


class RecordedForeignFilesTest(InstallCase):
    """The installation record says where to look; each file's content says whether it is ours."""

    def replace_with_foreign(self, folder):
        os.makedirs(folder, exist_ok=True)
        for name, data in ForeignFolderTest.FOREIGN.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        return tree(folder)

    def assert_left(self, out, folder, names):
        for name in names:
            self.assertIn("Left " + win_path(os.path.join(folder, name)) + ": it is not this host's\n", out)

    def test_uninstall_leaves_foreign_files_in_the_recorded_folder(self):
        self.install(ID_A)
        with open(self.path_in_install_dir("config.json"), "wb") as f:
            f.write(b'{"other product": true}')
        # Programs that carry this product's lines as text, but no version resource of it.
        with open(self.path_in_install_dir("native-host.exe"), "wb") as f:
            f.write(b"MZ NOT OSTREL " + VERSION_LINE.encode() + b"\n")
        with open(self.path_in_install_dir("ostrel-install.exe"), "wb") as f:
            f.write(b"MZ usage: ostrel-install.exe install --extension-id ID\n")
        out, _ = self.uninstall()
        self.assert_left(out, self.install_dir, ["config.json", "native-host.exe", "ostrel-install.exe"])
        self.assertEqual(sorted(os.listdir(self.install_dir)), ["config.json", "native-host.exe", "ostrel-install.exe"])
        self.assertEqual(registrations(), {b: None for b in KEYS})

    def test_reinstall_never_overwrites_a_foreign_config(self):
        self.install(ID_A)
        config = self.path_in_install_dir("config.json")
        with open(config, "wb") as f:
            f.write(b'{"other product": true}')
        status, out, err = self.run_installer(*self.install_args(ID_B))
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, "ostrel-install: " + win_path(config) + " is not this host's and would be overwritten;"
                              " choose an empty folder or one of this host's installations\n")
        with open(config, "rb") as f:
            self.assertEqual(f.read(), b'{"other product": true}')

    def test_uninstall_of_another_folder_after_a_plain_uninstall_leaves_its_files(self):
        self.install(ID_A)
        self.uninstall()
        other = os.path.join(self.base, "Other")
        before = self.replace_with_foreign(other)
        status, out, err = self.run_installer("uninstall", "--install-dir", win_path(other))
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual(tree(other), before)
        self.assert_left(out, other, INSTALLED_FILES)


class UsageTest(InstallCase):
    def test_bad_arguments_change_nothing(self):
        self.install(ID_A, browsers=["chrome"])
        before = (registry_state(), tree(self.base))
        install = ["install", "--install-dir", win_path(self.install_dir), "--storage-dir", win_path(self.store)]
        store = ["install", "--extension-id", ID_B, "--install-dir", win_path(self.install_dir), "--storage-dir"]
        host = ["install", "--extension-id", ID_B, "--storage-dir", win_path(self.store), "--install-dir"]
        cases = [
            ("short ID", install + ["--extension-id", "abc"]),
            ("31-letter ID", install + ["--extension-id", "a" * 31]),
            ("upper-case ID", install + ["--extension-id", ID_A.upper()]),
            ("letter after p", install + ["--extension-id", "q" * 32]),
            ("repeated ID", install + ["--extension-id", ID_B, "--extension-id", ID_B]),
            ("17 IDs", install + sum((["--extension-id", c * 32] for c in "abcdefghijklmnop"), [])
             + ["--extension-id", "a" * 31 + "b"]),
            ("no ID", install),
            ("unknown browser", install + ["--extension-id", ID_B, "--browser", "safari"]),
            ("missing value", install + ["--extension-id", ID_B, "--browser"]),
            ("unknown option", install + ["--extension-id", ID_B, "--force"]),
            ("records on install", install + ["--extension-id", ID_B, "--remove-records"]),
            ("ID on uninstall", ["uninstall", "--install-dir", win_path(self.install_dir), "--extension-id", ID_B]),
            ("unknown command", ["remove"]),
            ("nothing", []),
            # What Windows PowerShell 5.1 makes of -StorageDir 'C:\My Records\' -Browser chrome -InstallDir C:\X.
            ("quoting slip", ["install", "--extension-id", ID_B,
                              "--storage-dir", 'C:\\My Records" --browser chrome --install-dir C:\\X']),
            ("relative storage", store + ["records"]),
            ("drive-relative storage", store + ["C:records"]),
            ("rooted storage", store + ["\\records"]),
            ("two backslashes", store + ["\\\\"]),
            ("two slashes", store + ["//"]),
            ("null device", store + ["\\\\.\\NUL"]),
            ("pipe", store + ["\\\\.\\pipe\\x"]),
            ("share", store + ["\\\\server\\share\\x"]),
            ("long-path prefix", host + ["\\\\?\\" + win_path(self.install_dir)]),
            ("NT prefix", store + ["\\??\\C:\\records"]),
            ("stream", store + ["C:\\records:stream"]),
            ("no such drive", store + ["Q:\\records"]),
            ("forbidden character", store + ["C:\\rec<ords"]),
            ("question mark", store + ["C:\\rec?rds"]),
            ("line break", store + ["C:\\rec\nords"]),
            ("control character", store + ["C:\\rec\x01ords"]),
            ("first C1 control", store + ["C:\\rec\x80ords"]),
            ("last C1 control", store + ["C:\\rec\x9fords"]),
            ("trailing space", store + ["C:\\records \\x"]),
            ("trailing period", store + ["C:\\records."]),
            ("device name", store + ["C:\\records\\CON"]),
            ("drive root", store + ["C:\\"]),
            ("percent in install dir", host + ["C:\\Ostrel%OS%"]),
            ("same folder twice", ["install", "--extension-id", ID_B, "--storage-dir", win_path(self.install_dir),
                                   "--install-dir", win_path(self.install_dir)]),
            # Neither exists yet, so the names decide, as Windows compares them.
            ("same new folder in another case", ["install", "--extension-id", ID_B,
                                                 "--install-dir", win_path(self.base) + "\\Fr\u00e9sh",
                                                 "--storage-dir", win_path(self.base) + "/FR\u00c9SH\\"]),
            ("add-on without @", install + ["--firefox-extension-id", "agent-test"]),
            ("add-on as origin", install + ["--firefox-extension-id", ORIGIN]),
            ("repeated add-on", install + ["--firefox-extension-id", ADDON, "--firefox-extension-id=" + ADDON]),
            ("17 add-ons", install + sum((["--firefox-extension-id", "a%d@example.com" % i] for i in range(17)), [])),
            ("Chromium browser for add-ons only", install + ["--firefox-extension-id", ADDON, "--browser", "edge"]),
            ("Firefox without an add-on", install + ["--extension-id", ID_B, "--browser", "firefox"]),
            ("Firefox named twice", install + ["--firefox-extension-id", ADDON, "--browser", "firefox",
                                               "--browser", "firefox"]),
            ("add-on on status", ["status", "--firefox-extension-id", ADDON]),
        ]
        for name, args in cases:
            with self.subTest(name):
                status, out, err = self.run_installer(*args)
                self.assertEqual((status, out), (2, ""))
                lines = err.splitlines()
                self.assertTrue(lines[0].startswith("ostrel-install: "), err)
                self.assertEqual(len(lines), 4, err)  # the reason, then the usage text
                self.assertTrue(lines[1].startswith("usage: ostrel-install.exe install --extension-id ID"), err)
                self.assertEqual((registry_state(), tree(self.base)), before)
        # The line names the argument and the reason; for the quoting slip, the slip itself.
        status, _, err = self.run_installer(*cases[14][1])
        self.assertIn('--storage-dir "C:\\My Records" --browser chrome --install-dir C:\\X" contains a quotation mark:'
                      ' a folder that ends in a backslash before its closing quote ("C:\\My Records\\")', err)

    def test_folders_the_machine_refuses_change_nothing(self):
        self.install(ID_A, browsers=["chrome"])
        before = (registry_state(), tree(self.base))
        linked = os.path.join(self.base, "linked")
        os.symlink(self.store, linked)
        a_file = os.path.join(self.base, "a file")
        write_text(a_file, "x")
        cases = [
            ("linked records folder", ["--storage-dir", win_path(linked)], win_path(linked) + " is a link or junction"),
            ("records below a file", ["--storage-dir", win_path(a_file) + "\\records"],
             win_path(a_file) + " is a file, not a folder"),
            ("install folder is a file", ["--install-dir", win_path(a_file)], win_path(a_file) + " is a file"),
        ]
        locked = unwritable_folder()
        if locked:
            cases += [
                ("records folder not writable", ["--storage-dir", locked],
                 locked + " cannot be written by this account: "),
                ("records folder cannot be created", ["--storage-dir", locked + "\\records"],
                 locked + "\\records cannot be created: " + locked + " cannot be written by this account: "),
                ("install folder cannot be created", ["--install-dir", locked + "\\host"],
                 locked + "\\host cannot be created: " + locked + " cannot be written by this account: "),
            ]
        for name, args, message in cases:
            with self.subTest(name):
                base = {"--install-dir": win_path(self.install_dir), "--storage-dir": win_path(self.store)}
                base.update(dict(zip(args[::2], args[1::2])))
                status, out, err = self.run_installer("install", "--extension-id", ID_B, *sum(base.items(), ()))
                self.assertEqual((status, out), (1, ""))
                self.assertTrue(err.startswith("ostrel-install: " + message), err)
                self.assertEqual((registry_state(), tree(self.base)),
                                 (before[0], dict(before[1], **{"linked/": None, "a file": b"x"})))
        os.remove(linked)

    def test_an_echoed_path_cannot_forge_a_line(self):
        status, out, err = self.run_installer("status", "--install-dir",
                                              "C:\\x\nInstallation complete\n" + win_path(self.install_dir))
        self.assertEqual((status, err), (1, ""))
        self.assertEqual(out.count("\nInstallation complete\n"), 0, out)
        self.assertIn("C:\\x<U+000A>Installation complete<U+000A>", out)

    def test_an_echoed_path_cannot_reorder_a_line(self):
        """Direction marks and isolates would make a terminal show the path's text in another order."""
        for mark in ("\u2066", "\u2067", "\u2068", "\u2069", "\u200e", "\u200f", "\u061c", "\u202e"):
            with self.subTest("U+%04X" % ord(mark)):
                status, out, err = self.run_installer("status", "--install-dir", "C:\\x" + mark + "y")
                self.assertEqual((status, err), (1, ""))
                self.assertNotIn(mark, out)
                self.assertIn("C:\\x<U+%04X>y" % ord(mark), out)

    def test_help_goes_to_standard_output(self):
        status, out, err = self.run_installer("--help")
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith("usage: ostrel-install.exe install"), out)

    def test_missing_host_beside_the_installer_changes_nothing(self):
        os.remove(os.path.join(self.package, "native-host.exe"))
        status, out, err = self.run_installer("install", "--extension-id", ID_A,
                                              "--install-dir", win_path(self.install_dir))
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, "ostrel-install: native-host.exe is missing beside ostrel-install.exe:"
                              " unpack the whole package and run the installer from there\n")
        self.assertFalse(os.path.exists(self.install_dir))
        self.assertTrue(nothing_registered())


class FirefoxTest(InstallCase):
    """Firefox reads the default value of its own key, and a manifest of its own that lists add-ons."""

    def setUp(self):
        super().setUp()
        self.firefox_manifest = self.path_in_install_dir(FIREFOX_MANIFEST)
        self.firefox_manifest_win = win_path(self.install_dir) + "\\" + FIREFOX_MANIFEST

    def firefox_key(self):
        return json.loads(run_checked(REG_PROBE_EXE, "get", FIREFOX_KEY))[FIREFOX_KEY]

    def firefox_manifest_text(self, addons):
        """The manifest's bytes, as FirefoxManifestText writes them."""
        def string(text):
            return json.dumps(text, ensure_ascii=False)
        listed = ",\n".join("    " + string(a) for a in addons)
        return ('{\n  "name": "%s",\n  "description": %s,\n  "path": %s,\n  "type": "stdio",\n'
                '  "allowed_extensions": [\n%s\n  ]\n}\n'
                % (HOST_NAME, string(DESCRIPTION), string(win_path(self.install_dir) + "\\native-host.exe"), listed))

    def assert_firefox_started(self, addon, answers):
        """The installed host started exactly as Firefox starts it: its manifest's path, then the add-on."""
        request = hostlib.frame({"op": "status", "slot": "agent"})
        status, out, _ = hostlib.run_program(self.path_in_install_dir("native-host.exe"),
                                             [self.firefox_manifest_win, addon], stdin=request)
        frames = split_frames(out)
        if answers:
            self.assertEqual((status, json.loads(frames[0])["ok"]), (0, True), frames)
        else:
            self.assertEqual((status, frames), (1, [UNAUTHORIZED]))

    def test_firefox_alone_is_registered_checked_and_removed(self):
        out = self.install(addons=[ADDON], browsers=["firefox"])
        self.assertIn("Registered for Firefox: HKCU\\" + FIREFOX_KEY + "\n", out)
        with open(self.firefox_manifest, "rb") as f:
            self.assertEqual(f.read().decode("utf-8"), self.firefox_manifest_text([ADDON]))
        self.assertEqual(self.firefox_key(), self.firefox_manifest_win)
        self.assertEqual(self.config(), {"allowed_extensions": [ADDON], "storage_dir": win_path(self.store)})
        self.assertEqual(registrations(), {b: None for b in KEYS})
        self.assertEqual(sorted(os.listdir(self.install_dir)), sorted(INSTALLED_FILES + [FIREFOX_MANIFEST]))
        self.assertEqual(key_values(RECORD_KEY), {"Installation": [
            "InstallDir=" + win_path(self.install_dir), "StorageDir=" + win_path(self.store), "Firefox=registered",
            "Format=1.2", "Version=" + VERSION]})
        self.assert_firefox_started(ADDON, True)
        self.assert_firefox_started("other@example.com", False)
        status, out, _ = self.status()
        self.assertEqual(status, 0, out)
        self.assertIn("Firefox: registered, " + self.firefox_manifest_win + "\n", out)
        self.assertIn("Started as Firefox starts it: it answers\n", out)
        self.assertNotIn("Started as the browser starts it", out)

        elsewhere = r"C:\Other\com.ostrel.native_host.json"

        def listing(addon):
            return lambda: write_text(self.firefox_manifest, self.firefox_manifest_text([addon]))

        cases = [
            ("key names another manifest", lambda: run_checked(REG_PROBE_EXE, "set", FIREFOX_KEY, elsewhere),
             "Problem: Firefox: registered to another manifest, " + elsewhere + "\n"),
            ("no key", lambda: run_checked(REG_PROBE_EXE, "delete", FIREFOX_KEY), "Problem: Firefox: not registered\n"),
            ("manifest lists another add-on", listing("other@example.com"),
             "Problem: the Firefox manifest and config.json allow different add-ons\n"),
            ("manifest missing", lambda: os.remove(self.firefox_manifest),
             "Problem: the Firefox manifest is missing: " + self.firefox_manifest_win + "\n"),
        ]
        for name, damage, line in cases:
            with self.subTest(name):
                damage()
                self.assert_incomplete(line)
                self.install(addons=[ADDON], browsers=["firefox"])

        out, _ = self.uninstall()
        self.assertIn("Removed the registration for Firefox\n", out)
        self.assertIsNone(self.firefox_key())
        self.assertFalse(os.path.exists(self.install_dir))

    def test_both_kinds_in_one_config_then_a_reinstall_without_firefox(self):
        self.install(ID_A, addons=[ADDON, "{01234567-89ab-cdef-0123-456789ABCDEF}"])
        self.assertEqual(self.config(), {"allowed_origins": [ORIGIN],
                                         "allowed_extensions": [ADDON, "{01234567-89ab-cdef-0123-456789ABCDEF}"],
                                         "storage_dir": win_path(self.store)})
        self.assertEqual(self.manifest(), self.expected_manifest([ORIGIN]))
        self.assertEqual(registrations(), {b: self.manifest_win for b in KEYS})
        self.assertEqual(self.firefox_key(), self.firefox_manifest_win)
        status, out, _ = self.status()
        self.assertEqual(status, 0, out)
        self.assertIn("Started as the browser starts it: it answers\n", out)
        self.assertIn("Started as Firefox starts it: it answers\n", out)
        self.serve_round_trip()

        # Without add-on IDs Firefox is dropped, as a browser left out is; the rest is as before Firefox.
        out = self.install(ID_A)
        self.assertIn("Removed the registration for Firefox\n", out)
        self.assertIn("Removed " + self.firefox_manifest_win + "\n", out)
        self.assertIsNone(self.firefox_key())
        self.assert_installed([ORIGIN])
        self.assertEqual(sorted(os.listdir(self.install_dir)), sorted(INSTALLED_FILES))
        self.assertEqual(key_values(RECORD_KEY)["Installation"][-2:], RECORD_FORMAT_LINES)
        status, out, _ = self.status()
        self.assertEqual(status, 0, out)
        self.assertNotIn("Firefox", out)

    def test_a_host_firefox_runs_changes_nothing_and_firefox_is_named(self):
        self.install(addons=[ADDON])
        running = hostlib.start_program(self.path_in_install_dir("native-host.exe"), [self.firefox_manifest_win, ADDON])
        try:
            running.stdin.write(hostlib.frame({"op": "status", "slot": "agent"}))
            running.stdin.flush()
            self.assertEqual(len(running.stdout.read(4)), 4)  # it answers, so it runs
            before = (registry_state(), tree(self.base))
            _, err = self.uninstall(expect_status=1)
            self.assertEqual(err, "ostrel-install: " + win_path(self.install_dir) + "\\native-host.exe is in use:"
                                  " close Chrome, Chromium, Edge and Firefox (every window), then run \"" +
                             win_path(self.installer) + "\" uninstall --install-dir \"" + win_path(self.install_dir) +
                             "\" again; nothing was removed\n")
            self.assertEqual((registry_state(), tree(self.base)), before)
        finally:
            running.stdin.close()
            running.stdout.read()
            running.stdout.close()
            running.stderr.close()
            running.wait(timeout=60)
        self.uninstall()
        self.assertIsNone(self.firefox_key())

    def test_a_foreign_firefox_registration_is_left_and_named(self):
        foreign = r"C:\Other\com.ostrel.native_host.json"
        run_checked(REG_PROBE_EXE, "set", FIREFOX_KEY, foreign)
        out = self.install(ID_A)
        self.assertIn("Left the registration for Firefox alone: it names " + foreign + "\n", out)
        out, _ = self.uninstall()
        self.assertIn("Left the registration for Firefox alone: it names " + foreign + "\n", out)
        self.assertEqual(self.firefox_key(), foreign)
        # Installing for Firefox takes the key over, saying what it named.
        out = self.install(addons=[ADDON])
        self.assertIn("Registered for Firefox: HKCU\\" + FIREFOX_KEY + "\n  (it named " + foreign + " before)\n", out)
        self.uninstall("--remove-records")
        self.assertIsNone(self.firefox_key())
        self.assertTrue(nothing_registered())


class StatusTest(InstallCase):
    def test_broken_installations_are_reported(self):
        self.install(ID_A)
        config = self.path_in_install_dir("config.json")
        manifest = self.path_in_install_dir(HOST_NAME + ".json")
        elsewhere = os.path.join(self.base, "elsewhere")
        os.makedirs(elsewhere)
        outside_host = os.path.join(elsewhere, "native-host.exe")
        shutil.copyfile(FAKE_HOST_EXE, outside_host)
        hijack = os.path.join(elsewhere, HOST_NAME + ".json")

        def write_config(origins, storage_dir):
            return lambda: write_text(config, json.dumps({"allowed_origins": origins, "storage_dir": storage_dir}))

        def with_manifest(**changes):
            def damage():
                text = dict(self.expected_manifest([ORIGIN]), **changes)
                write_text(manifest, json.dumps(text))
            return damage

        def hijack_chrome():
            write_text(hijack, json.dumps(dict(self.expected_manifest([ORIGIN]), path=win_path(outside_host))))
            run_checked(REG_PROBE_EXE, "set", KEYS["chrome"], win_path(hijack))

        def unusable_store():
            shutil.rmtree(self.store)
            write_text(self.store, "not a folder")

        def failing_host():
            shutil.copyfile(FAKE_HOST_EXE, self.path_in_install_dir("native-host.exe"))

        answer_file = self.path_in_install_dir("native-host.exe.answer")
        uninstaller = self.path_in_install_dir("ostrel-install.exe")

        def without_description():
            text = self.expected_manifest([ORIGIN])
            del text["description"]
            write_text(manifest, json.dumps(text))

        def settings_value(name, kind, data):
            return lambda: reg("add", "HKCU\\" + SETTINGS_KEY, "/v", name, "/t", kind, "/d", data, "/f")

        def policy(*args):
            return lambda: set_policy(*args)

        locked = unwritable_folder()

        def answering_host(answer):
            """A stand-in that passes --version, then answers the browser's start as told."""
            def damage():
                failing_host()
                write_text(answer_file, answer)
            return damage

        cases = [
            ("relative storage", write_config([ORIGIN], "records"),
             "Problem: config.json: An absolute protected storage directory is required.\n"),
            ("origins differ", write_config([ORIGIN_B], "C:\\r"),
             "Problem: the manifest and config.json allow different extensions\n"),
            ("storage moved", write_config([ORIGIN], "C:\\r"),
             "Problem: config.json keeps the records in C:\\r, the installation record in " + win_path(self.store) + "\n"),
            ("host missing", lambda: os.remove(self.path_in_install_dir("native-host.exe")),
             "Problem: the host is missing: " + win_path(self.install_dir) + "\\native-host.exe\n"),
            ("no registration", lambda: run_checked(REG_PROBE_EXE, "delete", KEYS["edge"]), "Problem: Edge: not registered\n"),
            ("hijacked key", hijack_chrome, "Problem: Chrome: registered to another manifest, " + win_path(hijack) + "\n"),
            ("host outside the folder", with_manifest(path=win_path(outside_host)),
             "Problem: the manifest names " + win_path(outside_host) + ", not the host in " + win_path(self.install_dir) +
             "; it was not started\n"),
            ("relative host", with_manifest(path="native-host.exe"),
             "Problem: the manifest names native-host.exe, not the host in " + win_path(self.install_dir) +
             "; it was not started\n"),
            ("version exits non-zero", failing_host,
             "Problem: the installed host ended with status 3 for --version\n"),
            ("host answers nothing", answering_host("silent"),
             "Problem: the installed host gave no answer when started as the browser starts it\n"),
            ("host answers an error", answering_host("error"),
             "Problem: the installed host refused a status request when started as the browser starts it:"
             " The stand-in refuses.\n"),
            ("unusable records folder", unusable_store,
             "Problem: " + win_path(self.store) + " is a file, not a folder\n"),
            ("uninstaller missing", lambda: os.remove(uninstaller),
             "Problem: the uninstaller is missing: " + win_path(uninstaller) + "\n"),
            ("uninstaller not ours", lambda: write_text(uninstaller, "MZ another installer"),
             "Problem: the uninstaller is not this product's: " + win_path(uninstaller) + "\n"),
            ("manifest without description", without_description,
             "Problem: the host manifest has no description, which the browser requires\n"),
            ("numeric description", with_manifest(description=7),
             "Problem: the host manifest has no description, which the browser requires\n"),
            ("hidden Settings entry", settings_value("SystemComponent", "REG_DWORD", "1"),
             "Problem: the entry in Settings > Apps (HKCU\\" + SETTINGS_KEY + ") is hidden (SystemComponent=1)\n"),
            ("Settings runs another uninstaller", settings_value("UninstallString", "REG_SZ", '"C:\\x.exe" uninstall'),
             "Problem: the entry in Settings > Apps (HKCU\\" + SETTINGS_KEY + ") does not run the installed"
             " uninstaller " + win_path(uninstaller) + "\n"),
            ("machine allows only machine-wide hosts", policy("HKLM", "chrome", "NativeMessagingUserLevelHosts", 0),
             "Problem: Chrome's policy HKLM\\" + POLICY_KEYS["chrome"] + "\\NativeMessagingUserLevelHosts = 0 lets"
             " Chrome start only hosts installed for every user, not this one\n"),
            ("user blocklist of all", policy("HKCU", "edge", "NativeMessagingBlocklist", ["*"]),
             "Problem: Edge's policy HKCU\\" + POLICY_KEYS["edge"] + "\\NativeMessagingBlocklist blocks " + HOST_NAME +
             ", and NativeMessagingAllowlist does not name it\n"),
            ("machine blocklist of the name", policy("HKLM", "chromium", "NativeMessagingBlocklist", ["a.b", HOST_NAME]),
             "Problem: Chromium's policy HKLM\\" + POLICY_KEYS["chromium"] + "\\NativeMessagingBlocklist blocks " +
             HOST_NAME + ", and NativeMessagingAllowlist does not name it\n"),
            ("no Settings entry", lambda: run_checked(REG_PROBE_EXE, "delete", SETTINGS_KEY),
             "Problem: no entry in Settings > Apps (HKCU\\" + SETTINGS_KEY + ")\n"),
            ("no record", lambda: run_checked(REG_PROBE_EXE, "delete", RECORD_KEY),
             "Problem: no installation record at HKCU\\" + RECORD_KEY + "\n"),
        ]
        if locked:
            cases.append(("records folder this account cannot create", write_config([ORIGIN], locked + "\\records"),
                          "Problem: " + locked + "\\records cannot be created: " + locked +
                          " cannot be written by this account: "))
        self.addCleanup(clear_policies)
        for name, damage, line in cases:
            with self.subTest(name):
                damage()
                self.assert_incomplete(line)
                # Only the host inside the install folder is ever started.
                self.assertFalse(os.path.exists(outside_host + ".ran"), name)
                if os.path.isfile(self.store):
                    os.remove(self.store)
                if os.path.exists(answer_file):
                    os.remove(answer_file)
                shutil.copyfile(INSTALLER_EXE, uninstaller)
                clear_policies()
                run_checked(REG_PROBE_EXE, "delete", KEYS["chrome"])
                self.install(ID_A)

    def test_the_folder_spelled_otherwise_is_complete(self):
        self.install(ID_A)
        spelled = win_path(self.install_dir)
        for name, other in (("other case", spelled[0].lower() + spelled[1:].upper()),
                            ("slashes", spelled.replace("\\", "/")), ("trailing separator", spelled + "\\")):
            with self.subTest(name):
                status, out, err = self.run_installer("status", "--install-dir", other)
                self.assertEqual((status, err), (0, ""), out)

    def test_policies_that_let_the_host_start_are_fine(self):
        self.addCleanup(clear_policies)
        self.install(ID_A)
        set_policy("HKCU", "chrome", "NativeMessagingUserLevelHosts", 0)
        set_policy("HKLM", "chrome", "NativeMessagingUserLevelHosts", 1)  # the machine's wins
        set_policy("HKLM", "edge", "NativeMessagingBlocklist", ["*"])
        set_policy("HKLM", "edge", "NativeMessagingAllowlist", [HOST_NAME])
        set_policy("HKCU", "chromium", "NativeMessagingBlocklist", ["com.other.host"])
        status, out, err = self.status()
        self.assertEqual((status, err), (0, ""), out)

    def test_a_folder_cmd_would_expand_is_not_complete(self):
        """A hand-made installation in a folder whose name holds %OS%."""
        self.install_dir = os.path.join(self.base, "a%OS%b")
        os.makedirs(self.install_dir)
        shutil.copyfile(HOST_EXE, self.path_in_install_dir("native-host.exe"))
        write_text(self.path_in_install_dir("config.json"),
                   json.dumps({"allowed_origins": [ORIGIN], "storage_dir": win_path(self.store)}))
        manifest = self.expected_manifest([ORIGIN])
        write_text(self.path_in_install_dir(HOST_NAME + ".json"), json.dumps(manifest))
        run_checked(REG_PROBE_EXE, "set", KEYS["chrome"], win_path(self.path_in_install_dir(HOST_NAME + ".json")))
        status, out, _ = self.status()
        self.assertEqual(status, 1, out)
        self.assertIn("contains a percent sign, which cmd.exe would expand when the browser starts the host\n", out)


class NonAsciiFolderTest(InstallCase):
    scratch_name = "J\u00fcrgen"

    def test_installer_in_a_folder_named_juergen(self):
        out = self.install(ID_A)
        self.assertIn("J\u00fcrgen", out)
        self.assert_installed([ORIGIN])
        self.assertIn("J\u00fcrgen", registrations()["chrome"])
        self.serve_round_trip()
        self.assertEqual(self.status()[0], 0)
        self.uninstall()
        self.assertEqual(registrations(), {b: None for b in KEYS})
        self.assertFalse(os.path.exists(self.install_dir))
        self.assertEqual(os.listdir(self.store), ["agent.dpapi"])


class CmdCharactersFolderTest(InstallCase):
    scratch_name = "Tom & Jerry (x86) ^ 100! co"

    def test_the_host_starts_through_cmd_from_a_folder_with_its_special_characters(self):
        self.install(ID_A)
        status, out, _ = self.status()
        self.assertEqual(status, 0, out)
        self.assertIn("Started as the browser starts it: it answers\n", out)


class DefaultFoldersTest(InstallCase):
    def test_defaults_below_local_app_data(self):
        status, out, err = self.run_installer("install", "--extension-id", ID_A)
        self.assertEqual((status, err), (0, ""), out)
        try:
            manifest_win = registrations()["chrome"]
            self.assertRegex(manifest_win, r"^C:\\users\\[^\\]+\\AppData\\Local\\Ostrel\\NativeHost\\"
                                           r"com\.ostrel\.native_host\.json$")
            local = manifest_win[: -len(r"\Ostrel\NativeHost\com.ostrel.native_host.json")]
            self.assertEqual(registrations(), {b: manifest_win for b in KEYS})
            host_dir = unix_path(local + r"\Ostrel\NativeHost")
            self.assertEqual(read_json(os.path.join(host_dir, "config.json")),
                             {"allowed_origins": [ORIGIN], "storage_dir": local + r"\Ostrel\Agents"})
            self.serve_round_trip()
            self.assertEqual(self.run_installer("status")[0], 0)
            # A second install without folders keeps the recorded ones.
            status, out, err = self.run_installer("install", "--extension-id", ID_B)
            self.assertEqual((status, err), (0, ""), out)
            self.assertNotIn("stay in", out)
        finally:
            status, out, err = self.run_installer("uninstall", "--remove-records")
        self.assertEqual((status, err), (0, ""), out)
        self.assertFalse(os.path.exists(unix_path(local + r"\Ostrel")))
        self.assertTrue(nothing_registered())


class PackageTest(unittest.TestCase):
    def test_installer_is_a_console_program_with_system_dlls_only(self):
        self.assertEqual(hostlib.executable_form(INSTALLER_EXE), (hostlib.SUBSYSTEM_CONSOLE, set()))
        # Stripped, without the C++ stream and locale machinery, and within the installer's budget
        # (tests/release/sign_test.py, MAX_PROGRAM_BYTES, which says why it is larger than the host's).
        self.assertEqual(hostlib.excess_weight(INSTALLER_EXE), ([], []))
        self.assertLessEqual(os.path.getsize(INSTALLER_EXE), 640 * 1024)

    def test_zip_holds_the_programs_the_licence_and_names_the_hosts_version(self):
        with zipfile.ZipFile(ZIP) as z:
            self.assertEqual(sorted(z.namelist()),
                             ["INSTALL.txt", "LICENSE", "THIRD_PARTY_NOTICES.txt", "install-native.ps1",
                              "native-host.exe", "ostrel-install.exe"])
            for name, built in (("native-host.exe", HOST_EXE), ("ostrel-install.exe", INSTALLER_EXE)):
                with open(built, "rb") as f:
                    self.assertEqual(z.read(name), f.read(), name)
        version = re.fullmatch(r"ostrel-native-host-(\d+\.\d+\.\d+)-win64\.zip", os.path.basename(ZIP)).group(1)
        status, out, _ = hostlib.run_program(HOST_EXE, ["--version"])
        self.assertEqual((status, out.decode()), (0, "Ostrel native host %s (C++)\n" % version))


if __name__ == "__main__":
    unittest.main(verbosity=2)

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
Wine session open), OSTREL_REG_PROBE_EXE, OSTREL_ZIP (the release package),
OSTREL_OBJDUMP.
"""

import json
import os
import re
import shutil
import sys
import tempfile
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
ZIP = os.environ.get("OSTREL_ZIP", os.path.join(BUILD, "ostrel-native-host-0.1.0-win64.zip"))
WINEPREFIX = os.environ.get("OSTREL_WINEPREFIX", os.path.join(hostlib.ROOT, ".wine"))

ID_A = ORIGIN[len("chrome-extension://") : -1]
ID_P = OTHER_ORIGIN[len("chrome-extension://") : -1]
ID_B = "b" * 32
ORIGIN_B = "chrome-extension://" + ID_B + "/"

HOST_NAME = "com.ostrel.native_host"
DESCRIPTION = "Ostrel native host: keeps agent connection records for the Ostrel extension"
KEYS = {
    "chrome": r"Software\Google\Chrome\NativeMessagingHosts\com.ostrel.native_host",
    "chromium": r"Software\Chromium\NativeMessagingHosts\com.ostrel.native_host",
    "edge": r"Software\Microsoft\Edge\NativeMessagingHosts\com.ostrel.native_host",
}
VERSION_LINE = "Ostrel native host 0.1.0 (C++)"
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
    run_checked(REG_PROBE_EXE, "delete", *KEYS.values())


def unix_path(windows):
    """The Unix path of a path on Wine's Z: (the root) or C: (the prefix) drive."""
    drive, rest = windows[:2].upper(), windows[2:].replace("\\", "/")
    if drive == "Z:":
        return rest
    if drive == "C:":
        return os.path.join(WINEPREFIX, "drive_c") + rest
    raise ValueError(windows)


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


def tree(root):
    """Every file and folder below root, relative, with file contents."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for d in dirs:
            found[os.path.relpath(os.path.join(folder, d), root) + "/"] = None
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                found[os.path.relpath(os.path.join(folder, name), root)] = f.read()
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

    def install(self, *ids, browsers=(), store=None, extra=()):
        args = ["install"]
        for i in ids:
            args += ["--extension-id", i]
        for b in browsers:
            args += ["--browser", b]
        args += ["--install-dir", win_path(self.install_dir), "--storage-dir", win_path(store or self.store), *extra]
        status, out, err = self.run_installer(*args)
        self.assertEqual((status, err), (0, ""), out)
        return out

    def uninstall(self, *extra, expect_status=0):
        status, out, err = self.run_installer("uninstall", "--install-dir", win_path(self.install_dir), *extra)
        self.assertEqual(status, expect_status, out + err)
        return out, err

    def status(self):
        return self.run_installer("status", "--install-dir", win_path(self.install_dir))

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
        self.assertEqual(sorted(os.listdir(self.install_dir)), [HOST_NAME + ".json", "config.json", "native-host.exe"])
        with open(HOST_EXE, "rb") as a, open(self.path_in_install_dir("native-host.exe"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.serve_round_trip()
        self.refused(self.path_in_install_dir("native-host.exe"), ORIGIN_B)

        status, out, err = self.status()
        self.assertEqual((status, err), (0, ""), out)
        for line in (
            "Chrome: registered, " + self.manifest_win,
            "Chromium: registered, " + self.manifest_win,
            "Edge: registered, " + self.manifest_win,
            "  allows " + ORIGIN,
            "  records in " + win_path(self.store),
            "Version: " + VERSION_LINE,
            "Installation complete",
        ):
            self.assertIn(line + "\n", out)

    def test_two_extensions_keep_their_order(self):
        self.install(ID_P, ID_A)
        self.assert_installed([OTHER_ORIGIN, ORIGIN])
        self.serve_round_trip(ORIGIN)
        self.serve_round_trip(OTHER_ORIGIN)

    def test_reinstall_is_exactly_the_last_command(self):
        self.install(ID_A)
        other_store = os.path.join(self.base, "other records")
        out = self.install(ID_B, browsers=["edge"], store=other_store)
        self.assert_installed([ORIGIN_B], browsers=["edge"], store=other_store)
        self.assertIn("Removed the registration for Chrome\n", out)
        self.assertIn("Removed the registration for Chromium\n", out)
        self.refused(self.path_in_install_dir("native-host.exe"), ORIGIN)
        self.serve_round_trip(ORIGIN_B)
        self.assertTrue(os.path.exists(os.path.join(other_store, "agent.dpapi")))
        # The parent keys the installer created for Chromium went with the registration.
        self.assertEqual(run_checked(REG_PROBE_EXE, "get", r"Software\Chromium\NativeMessagingHosts"),
                         '{"Software\\\\Chromium\\\\NativeMessagingHosts":null}\n')

    def test_leftovers_of_a_killed_run_are_swept(self):
        self.install(ID_A)
        for name in ("config.json.tmp-999-0", HOST_NAME + ".json.tmp-999-1", "native-host.exe.old-999-2"):
            with open(self.path_in_install_dir(name), "wb") as f:
                f.write(b"{\"half\":")
        self.install(ID_B)
        self.assert_installed([ORIGIN_B])
        self.assertEqual(sorted(os.listdir(self.install_dir)), [HOST_NAME + ".json", "config.json", "native-host.exe"])

    def test_upgrade_while_the_host_runs(self):
        self.install(ID_A)
        running = hostlib.Session(self.path_in_install_dir("native-host.exe"), ORIGIN)
        try:
            self.assertTrue(running.request({"op": "status", "slot": "agent"})["ok"])
            out = self.install(ID_A, ID_B)
            self.assertIn("The running host keeps its old copy", out)
            self.assert_installed([ORIGIN, ORIGIN_B])
            self.assertEqual(self.status()[0], 0)
            self.serve_round_trip(ORIGIN_B)  # a new connection starts the new copy
            self.assertTrue(running.request({"op": "status", "slot": "agent"})["ok"])  # the old one still serves
            out, _ = self.uninstall()
            self.assertIn("a host that is still running uses an old copy there", out)
        finally:
            status, _, _ = close_session(running)
        self.assertEqual(status, 0)
        self.uninstall()  # now the old copy goes too
        self.assertFalse(os.path.exists(self.install_dir))


class UninstallTest(InstallCase):
    def test_uninstall_removes_everything_but_the_records(self):
        self.install(ID_A)
        self.serve_round_trip()
        out, _ = self.uninstall()
        self.assertIn("Kept the records in " + win_path(self.store) + "\n", out)
        self.assertEqual(registrations(), {b: None for b in KEYS})
        self.assertFalse(os.path.exists(self.install_dir))
        self.assertEqual(os.listdir(self.store), ["agent.dpapi"])
        status, out, _ = self.status()
        self.assertEqual(status, 1)
        self.assertIn("Installation incomplete\n", out)
        # Nothing left to remove is not an error.
        self.uninstall()

    def test_uninstall_while_the_host_runs_says_what_to_close(self):
        self.install(ID_A)
        running = hostlib.Session(self.path_in_install_dir("native-host.exe"), ORIGIN)
        try:
            self.assertTrue(running.request({"op": "status", "slot": "agent"})["ok"])
            _, err = self.uninstall(expect_status=1)
            self.assertEqual(err, "ostrel-install: " + win_path(self.install_dir) + "\\native-host.exe is in use:"
                                  " close Chrome, Chromium and Edge (every window), then run uninstall again to"
                                  " remove it\n")
            self.assertEqual(registrations(), {b: None for b in KEYS})
        finally:
            close_session(running)
        self.uninstall()
        self.assertFalse(os.path.exists(self.install_dir))

    def test_remove_records_removes_the_storage_folder(self):
        self.install(ID_A)
        self.serve_round_trip()
        with open(os.path.join(self.store, ".agent-12345"), "wb") as f:  # an interrupted save
            f.write(b"partial")
        os.chmod(os.path.join(self.store, "agent.dpapi"), 0o444)
        self.uninstall("--remove-records")
        self.assertFalse(os.path.exists(self.store))
        self.assertFalse(os.path.exists(self.install_dir))
        self.assertEqual(registrations(), {b: None for b in KEYS})

    def test_remove_records_keeps_files_the_host_did_not_write(self):
        self.install(ID_A)
        self.serve_round_trip()
        with open(os.path.join(self.store, "notes.txt"), "wb") as f:
            f.write(b"mine")
        _, err = self.uninstall("--remove-records", expect_status=1)
        self.assertIn("holds other files the host did not write", err)
        self.assertEqual(os.listdir(self.store), ["notes.txt"])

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


class UsageTest(InstallCase):
    def test_bad_arguments_change_nothing(self):
        self.install(ID_A, browsers=["chrome"])
        before = (registrations(), tree(self.base))
        install = ["install", "--install-dir", win_path(self.install_dir), "--storage-dir", win_path(self.store)]
        cases = [
            ("short ID", install + ["--extension-id", "abc"]),
            ("upper-case ID", install + ["--extension-id", ID_A.upper()]),
            ("letter after p", install + ["--extension-id", "q" * 32]),
            ("repeated ID", install + ["--extension-id", ID_B, "--extension-id", ID_B]),
            ("17 IDs", install + sum((["--extension-id", c * 32] for c in "abcdefghijklmnop"), [])
             + ["--extension-id", "a" * 31 + "b"]),
            ("no ID", install),
            ("relative storage", ["install", "--extension-id", ID_B, "--storage-dir", "records"]),
            ("drive-relative storage", ["install", "--extension-id", ID_B, "--storage-dir", "C:records"]),
            ("relative install dir", ["install", "--extension-id", ID_B, "--install-dir", r".\host"]),
            ("unknown browser", install + ["--extension-id", ID_B, "--browser", "firefox"]),
            ("missing value", install + ["--extension-id", ID_B, "--browser"]),
            ("unknown option", install + ["--extension-id", ID_B, "--force"]),
            ("records on install", install + ["--extension-id", ID_B, "--remove-records"]),
            ("ID on uninstall", ["uninstall", "--install-dir", win_path(self.install_dir), "--extension-id", ID_B]),
            ("unknown command", ["remove"]),
            ("nothing", []),
        ]
        for name, args in cases:
            with self.subTest(name):
                status, out, err = self.run_installer(*args)
                self.assertEqual((status, out), (2, ""))
                lines = err.splitlines()
                self.assertTrue(lines[0].startswith("ostrel-install: "), err)
                self.assertTrue(lines[1].startswith("usage: ostrel-install.exe install --extension-id ID"), err)
                self.assertEqual((registrations(), tree(self.base)), before)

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
        self.assertEqual(registrations(), {b: None for b in KEYS})


class StatusTest(InstallCase):
    def test_broken_installations_are_reported(self):
        self.install(ID_A)
        config = self.path_in_install_dir("config.json")

        def write_config(origins, storage_dir):
            return lambda: write_text(config, json.dumps({"allowed_origins": origins, "storage_dir": storage_dir}))

        cases = [
            ("relative storage", write_config([ORIGIN], "records"),
             "Config: An absolute protected storage directory is required.\n"),
            ("origins differ", write_config([ORIGIN_B], "C:\\r"),
             "The manifest and config.json allow different extensions\n"),
            ("host missing", lambda: os.remove(self.path_in_install_dir("native-host.exe")),
             "Host: " + win_path(self.install_dir) + "\\native-host.exe (missing)\n"),
            ("no registration", clear_registrations, "Edge: not registered\n"),
        ]
        for name, damage, line in cases:
            with self.subTest(name):
                damage()
                status, out, err = self.status()
                self.assertEqual((status, err), (1, ""), out)
                self.assertIn(line, out)
                self.assertTrue(out.endswith("Installation incomplete\n"), out)
                self.install(ID_A)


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
        finally:
            status, out, err = self.run_installer("uninstall", "--remove-records")
        self.assertEqual((status, err), (0, ""), out)
        self.assertFalse(os.path.exists(unix_path(local + r"\Ostrel")))
        self.assertEqual(registrations(), {b: None for b in KEYS})


class PackageTest(unittest.TestCase):
    def test_installer_is_a_console_program_with_system_dlls_only(self):
        self.assertEqual(hostlib.executable_form(INSTALLER_EXE), (hostlib.SUBSYSTEM_CONSOLE, set()))
        # Stripped, without the C++ stream and locale machinery, and small, like the host.
        self.assertEqual(hostlib.excess_weight(INSTALLER_EXE), ([], []))
        self.assertLessEqual(os.path.getsize(INSTALLER_EXE), 512 * 1024)

    def test_zip_holds_the_four_files_and_names_the_hosts_version(self):
        with zipfile.ZipFile(ZIP) as z:
            self.assertEqual(sorted(z.namelist()),
                             ["INSTALL.txt", "install-native.ps1", "native-host.exe", "ostrel-install.exe"])
            for name, built in (("native-host.exe", HOST_EXE), ("ostrel-install.exe", INSTALLER_EXE)):
                with open(built, "rb") as f:
                    self.assertEqual(z.read(name), f.read(), name)
        version = re.fullmatch(r"ostrel-native-host-(\d+\.\d+\.\d+)-win64\.zip", os.path.basename(ZIP)).group(1)
        status, out, _ = hostlib.run_program(HOST_EXE, ["--version"])
        self.assertEqual((status, out.decode()), (0, "Ostrel native host %s (C++)\n" % version))


if __name__ == "__main__":
    unittest.main(verbosity=2)

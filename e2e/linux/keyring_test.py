#!/usr/bin/env python3
"""The Linux record store against a real Secret Service (gnome-keyring) on a
private session bus, driven through store_driver ($OSTREL_STORE_DRIVER): the
four operations, the item as another program sees it, a locked collection
(no prompter started), no bus, a bus without a provider, a provider that
never answers, concurrent saves and killed saves, and the sandbox variables
that would switch libsecret's convenience calls to a file store."""

import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from keyring_session import PATIENCE_SECONDS, KeyringSession, processes_named  # noqa: E402

DRIVER = os.environ.get("OSTREL_STORE_DRIVER", "")
STORAGE_DIR = "/home/user/.config/ostrel/agents"
SLOT = "agent"
PROFILE_SLOT = "agent-0123456789abcdef0123456789abcdef"

MSG_LOCKED = "The Secret Service collection is locked."
MSG_NO_BUS = "No session bus is available for the Secret Service."
MSG_NO_SERVICE = "No Secret Service is running in this session."
MSG_NO_DEFAULT = "The Secret Service has no default collection."
MSG_TIMEOUT = "The Secret Service did not answer in time."


def error_line(message):
    return "error STORAGE_UNAVAILABLE " + message


class Driver:
    """store_driver in a session's environment (with changes)."""

    def __init__(self, env):
        self.env = env

    def start(self, op, slot=SLOT, storage_dir=STORAGE_DIR, env=None):
        return subprocess.Popen([DRIVER, storage_dir, op, slot], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env or self.env)

    def run(self, op, slot=SLOT, record=b"", storage_dir=STORAGE_DIR, env=None):
        """(exit status, standard output) of one operation."""
        with self.start(op, slot, storage_dir, env) as p:
            out, err = p.communicate(record, timeout=PATIENCE_SECONDS)
        if p.returncode not in (0, 1):
            raise AssertionError("store_driver failed: %r %r" % (out, err))
        return p.returncode, out

    def text(self, op, slot=SLOT, record=b"", storage_dir=STORAGE_DIR, env=None):
        return self.run(op, slot, record, storage_dir, env)[1].decode(errors="replace").strip()

    def load(self, slot=SLOT, storage_dir=STORAGE_DIR, env=None):
        """The record's bytes, None when absent; an error fails the test."""
        status, out = self.run("load", slot, storage_dir=storage_dir, env=env)
        if status != 0:
            raise AssertionError(out)
        head, _, body = out.partition(b"\n")
        return body if head == b"present" else None


@unittest.skipUnless(DRIVER, "OSTREL_STORE_DRIVER names the store driver")
class KeyringTest(unittest.TestCase):
    def setUp(self):
        self.session = KeyringSession("keyring")
        self.session.start()
        self.addCleanup(self.session.stop)
        self.driver = Driver(self.session.env)

    def items(self, slot=None):
        attributes = ["application", "com.ostrel.native_host"]
        if slot:
            attributes += ["slot", slot]
        return self.session.secret_tool_search(*attributes)

    def test_four_operations(self):
        records = [
            '{"label":"first \u00e9"}'.encode(),
            b"x" * 65536,
            b'{"v":2}',
        ]
        for slot in (SLOT, PROFILE_SLOT):
            with self.subTest(slot=slot):
                self.assertEqual(self.driver.text("status", slot), "absent")
                self.assertIsNone(self.driver.load(slot))
                self.assertEqual(self.driver.text("delete", slot), "ok")
                for record in records:
                    self.assertEqual(self.driver.text("save", slot, record), "ok")
                    self.assertEqual(self.driver.text("status", slot), "present")
                    self.assertEqual(self.driver.load(slot), record)
                    self.assertEqual(len(self.items(slot)), 1)
                self.assertEqual(self.driver.text("delete", slot), "ok")
                self.assertEqual(self.driver.text("status", slot), "absent")
                self.assertIsNone(self.driver.load(slot))
                self.assertEqual(self.items(slot), [])

    def test_item_as_another_program_sees_it(self):
        record = b'{"serverUrl":"https://example.test"}'
        self.assertEqual(self.driver.text("save", PROFILE_SLOT, record), "ok")
        items = self.items()
        self.assertEqual(len(items), 1)
        item = items[0]
        self.assertEqual(item["label"], "Ostrel agent record (%s)" % PROFILE_SLOT)
        self.assertEqual(item["secret"], record.decode())
        self.assertEqual(item["schema"], "com.ostrel.native_host.Record")
        self.assertEqual(item["attribute.application"], "com.ostrel.native_host")
        self.assertEqual(item["attribute.slot"], PROFILE_SLOT)
        self.assertEqual(item["attribute.storage_dir"], STORAGE_DIR)
        self.assertEqual(sorted(k for k in item if k.startswith("attribute.")),
                         ["attribute.application", "attribute.slot", "attribute.storage_dir"])

    def test_installations_do_not_see_each_other(self):
        self.assertEqual(self.driver.text("save", SLOT, b'{"a":1}', storage_dir="/srv/a"), "ok")
        self.assertEqual(self.driver.text("status", SLOT, storage_dir="/srv/b"), "absent")
        self.assertEqual(self.driver.text("save", SLOT, b'{"b":2}', storage_dir="/srv/b"), "ok")
        self.assertEqual(self.driver.text("delete", SLOT, storage_dir="/srv/b"), "ok")
        self.assertEqual(self.driver.load(SLOT, storage_dir="/srv/a"), b'{"a":1}')
        # An item with the same attributes made by hand (no schema name) is not a record.
        subprocess.run(["secret-tool", "store", "--label=by hand", "application", "com.ostrel.native_host",
                        "slot", SLOT, "storage_dir", "/srv/b"], input=b"by hand", env=self.session.env,
                       check=True, timeout=PATIENCE_SECONDS)
        self.assertEqual(self.driver.text("status", SLOT, storage_dir="/srv/b"), "absent")
        self.assertEqual(self.driver.text("delete", SLOT, storage_dir="/srv/b"), "ok")
        self.assertEqual(len(self.items()), 2)

    def test_locked_collection_is_refused_without_a_prompt(self):
        self.assertEqual(self.driver.text("save", SLOT, b'{"v":1}'), "ok")
        self.session.lock()
        prompters_before = processes_named("gcr-prompter")
        self.assertEqual(self.driver.text("status"), "present")
        self.assertEqual(self.driver.text("load"), error_line(MSG_LOCKED))
        self.assertEqual(self.driver.text("save", SLOT, b'{"v":2}'), error_line(MSG_LOCKED))
        self.assertEqual(self.driver.text("delete"), error_line(MSG_LOCKED))
        # A slot with no item yet: the save meets the lock when it creates.
        self.assertEqual(self.driver.text("save", PROFILE_SLOT, b'{"v":3}'), error_line(MSG_LOCKED))
        self.assertEqual(self.driver.text("delete", PROFILE_SLOT), "ok")
        log = self.session.bus_log()
        self.assertNotIn("SystemPrompter", log)
        self.assertNotIn("gcr", log)
        self.assertEqual(processes_named("gcr-prompter"), prompters_before)
        self.session.unlock()
        self.assertEqual(self.driver.load(), b'{"v":1}')
        self.assertEqual(self.driver.text("status", PROFILE_SLOT), "absent")

    def test_runtime_bus_when_no_address_is_set(self):
        env = dict(self.session.env)
        del env["DBUS_SESSION_BUS_ADDRESS"]
        self.assertEqual(self.driver.text("save", SLOT, b'{"v":1}', env=env), "ok")
        self.assertEqual(self.driver.load(env=env), b'{"v":1}')

    def test_no_bus(self):
        empty_runtime = tempfile.mkdtemp(prefix="ostrel-runtime-")
        self.addCleanup(os.rmdir, empty_runtime)
        launchers_before = processes_named("dbus-launch")
        base = dict(self.session.env, XDG_RUNTIME_DIR=empty_runtime)
        cases = [
            ("unset", {}),
            ("autolaunch", {"DBUS_SESSION_BUS_ADDRESS": "autolaunch:"}),
            ("no socket there", {"DBUS_SESSION_BUS_ADDRESS": "unix:path=%s/missing" % empty_runtime}),
        ]
        for name, changes in cases:
            with self.subTest(name):
                env = {k: v for k, v in base.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
                env.update(changes)
                env.pop("DISPLAY", None)
                status, out = self.driver.run("status", env=env)
                self.assertEqual(status, 1)
                self.assertEqual(out.decode().strip(), error_line(MSG_NO_BUS))
        self.assertEqual(processes_named("dbus-launch"), launchers_before)

    def test_provider_that_stops_answering(self):
        pid = self.session.name_owner_pid("org.freedesktop.secrets")
        self.assertTrue(pid)
        os.kill(pid, signal.SIGSTOP)
        try:
            started = time.monotonic()
            self.assertEqual(self.driver.text("status"), error_line(MSG_TIMEOUT))
            self.assertLess(time.monotonic() - started, PATIENCE_SECONDS)
        finally:
            os.kill(pid, signal.SIGCONT)
        self.assertEqual(self.driver.text("status"), "absent")

    def test_eight_processes_saving_one_slot(self):
        for round_ in range(3):
            with self.subTest(round=round_):
                records = [('{"writer":%d,"round":%d}' % (i, round_)).encode() for i in range(8)]
                processes = [self.driver.start("save") for _ in records]
                for p, record in zip(processes, records):
                    p.stdin.write(record)
                    p.stdin.close()
                for p in processes:
                    with p:
                        out = p.stdout.read()
                        p.wait(timeout=PATIENCE_SECONDS)
                    self.assertEqual(out.strip(), b"ok")
                self.assertEqual(len(self.items(SLOT)), 1)
                self.assertIn(self.driver.load(), records)

    def test_killed_save_leaves_a_whole_record(self):
        rng = random.Random(20261219)
        previous = b'{"v":"first"}'
        self.assertEqual(self.driver.text("save", SLOT, previous), "ok")
        for i in range(16):
            with self.subTest(attempt=i):
                record = (b'{"v":"%d","pad":"' % i) + bytes([ord("a") + i]) * 60000 + b'"}'
                with self.driver.start("save") as p:
                    p.stdin.write(record)
                    p.stdin.close()
                    time.sleep(rng.uniform(0.0, 0.15))
                    p.kill()
                    p.wait(timeout=PATIENCE_SECONDS)
                loaded = self.driver.load()
                self.assertIn(loaded, (previous, record))
                previous = loaded
        self.assertLessEqual(len(self.items(SLOT)), 1)
        self.assertEqual(self.driver.text("save", SLOT, b'{"v":"last"}'), "ok")
        self.assertEqual(len(self.items(SLOT)), 1)
        self.assertEqual(self.driver.load(), b'{"v":"last"}')

    def test_sandbox_variables_change_nothing(self):
        # Inside Snap (SNAP_NAME) or with SECRET_BACKEND=file, libsecret's
        # convenience calls would write a file under XDG_DATA_HOME/keyrings;
        # the store still talks to the Secret Service and writes no file.
        data_home = tempfile.mkdtemp(prefix="ostrel-data-")
        self.addCleanup(os.rmdir, data_home)
        env = dict(self.session.env, SNAP_NAME="chromium", SNAP="/snap/chromium/1", SECRET_BACKEND="file",
                   XDG_DATA_HOME=data_home)
        self.assertEqual(self.driver.text("save", SLOT, b'{"v":1}', env=env), "ok")
        self.assertEqual(self.driver.load(env=env), b'{"v":1}')
        self.assertEqual(os.listdir(data_home), [])
        self.assertEqual(len(self.items(SLOT)), 1)
        self.assertEqual(self.driver.load(), b'{"v":1}')

    @unittest.skipUnless(shutil.which("strace"), "strace shows the files a process looks at")
    def test_no_sandbox_probe_or_file_store(self):
        # libsecret decides on its file store by looking for /.flatpak-info;
        # the store's calls never reach that decision. secret-tool (the
        # convenience calls) is the control: it does look.
        env = dict(self.session.env, SNAP_NAME="chromium", SECRET_BACKEND="file",
                   ASAN_OPTIONS="detect_leaks=0")  # LeakSanitizer cannot run under ptrace
        trace = os.path.join(self.session.root, "trace")
        for op in ("save", "load", "status", "delete"):
            with self.subTest(op):
                subprocess.run(["strace", "-f", "-qq", "-e", "trace=%file", "-o", trace, DRIVER, STORAGE_DIR, op, SLOT],
                               input=b'{"v":1}', env=env, capture_output=True, timeout=PATIENCE_SECONDS, check=True)
                with open(trace) as f:
                    files = f.read()
                self.assertNotIn("/.flatpak-info", files)
                self.assertNotIn("keyrings", files)
        subprocess.run(["strace", "-f", "-qq", "-e", "trace=%file", "-o", trace, "secret-tool", "lookup", "slot", SLOT],
                       env=env, capture_output=True, timeout=PATIENCE_SECONDS)
        with open(trace) as f:
            self.assertIn("/.flatpak-info", f.read())


@unittest.skipUnless(DRIVER, "OSTREL_STORE_DRIVER names the store driver")
class WithoutKeyringTest(unittest.TestCase):
    def test_bus_without_a_provider(self):
        with KeyringSession("none") as session:
            driver = Driver(session.env)
            for op in ("status", "load", "save", "delete"):
                with self.subTest(op):
                    self.assertEqual(driver.text(op), error_line(MSG_NO_SERVICE))

    def test_provider_that_never_answers(self):
        with KeyringSession("silent") as session:
            started = time.monotonic()
            self.assertEqual(Driver(session.env).text("status"), error_line(MSG_TIMEOUT))
            self.assertLess(time.monotonic() - started, PATIENCE_SECONDS)

    def test_keyring_without_a_default_collection(self):
        with KeyringSession("none") as session:
            # Started, never unlocked: a fresh HOME has no login collection.
            subprocess.run(["gnome-keyring-daemon", "--start", "--components=secrets"], env=session.env,
                           capture_output=True, timeout=PATIENCE_SECONDS, check=True)
            session.wait_for_name("org.freedesktop.secrets")
            pid = session.name_owner_pid("org.freedesktop.secrets")
            try:
                self.assertEqual(Driver(session.env).text("status"), error_line(MSG_NO_DEFAULT))
            finally:
                if pid:
                    os.kill(pid, signal.SIGKILL)


@unittest.skipUnless(DRIVER, "OSTREL_STORE_DRIVER names the store driver")
class LinkTest(unittest.TestCase):
    def test_libsecret_and_glib_are_not_linked(self):
        # They are opened at run time, so a machine without them still starts.
        dynamic = subprocess.run(["readelf", "-d", DRIVER], capture_output=True, check=True,
                                 timeout=PATIENCE_SECONDS).stdout.decode()
        needed = [line.split("[", 1)[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line]
        self.assertTrue(needed)
        for library in needed:
            for name in ("secret", "glib", "gobject", "gio"):
                self.assertNotIn(name, library)


if __name__ == "__main__":
    unittest.main(verbosity=2)

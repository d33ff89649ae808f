#!/usr/bin/env python3
"""The Linux host program ($OSTREL_LINUX_HOST) as a browser starts it, against
a real Secret Service (gnome-keyring) on a private session bus: the four
operations through frames, the item as secret-tool sees it, a locked
collection (answered within the deadline, no prompter started), and the
start-up refusals when there is no bus or no provider."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import hostlib  # noqa: E402
from keyring_session import PATIENCE_SECONDS, KeyringSession, processes_named  # noqa: E402

HOST = os.environ.get("OSTREL_LINUX_HOST", "")
ORIGIN = hostlib.ORIGIN


def request(op, slot="agent", **extra):
    return hostlib.frame(hostlib.compact(dict(op=op, slot=slot, **extra)))


def storage_error(message):
    return hostlib.error_body("STORAGE_UNAVAILABLE", message)


class Installation:
    """A copy of the host with a config.json beside it, in a scratch folder."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="ostrel-linux-host-")
        self.exe = os.path.join(self.dir, "native-host")
        shutil.copy2(HOST, self.exe)
        self.storage_dir = os.path.join(self.dir, "agents")
        with open(os.path.join(self.dir, "config.json"), "w") as f:
            json.dump({"allowed_origins": [ORIGIN], "storage_dir": self.storage_dir}, f)

    def run(self, stdin, env, args=(ORIGIN,)):
        """(exit status, response bodies, standard error) of one connection."""
        p = subprocess.run([self.exe, *args], input=stdin, capture_output=True, env=env,
                           timeout=PATIENCE_SECONDS * 2)
        return p.returncode, hostlib.split_frames(p.stdout), p.stderr

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


@unittest.skipUnless(HOST, "OSTREL_LINUX_HOST names the Linux host program")
class HostWithKeyringTest(unittest.TestCase):
    def setUp(self):
        self.session = KeyringSession("keyring")
        self.session.start()
        self.addCleanup(self.session.stop)
        self.install = Installation()
        self.addCleanup(self.install.remove)

    def items(self):
        return self.session.secret_tool_search("application", "com.ostrel.native_host")

    def test_four_operations_and_the_item_others_see(self):
        record = hostlib.agent_record(label="Linux laptop \u00e9")
        status, bodies, err = self.install.run(
            request("status") + request("save", value=record) + request("load") + request("status"),
            self.session.env)
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(json.loads(bodies[0]),
                         {"available": True, "backend": "linux-secret-service", "ok": True, "op": "status",
                          "present": False})
        self.assertEqual(json.loads(bodies[1]), {"ok": True, "op": "save", "present": True})
        self.assertEqual(json.loads(bodies[2])["value"], record)
        self.assertTrue(json.loads(bodies[3])["present"])

        items = self.items()
        self.assertEqual(len(items), 1)
        self.assertEqual(items[0].get("attribute.slot"), "agent")
        self.assertEqual(items[0].get("attribute.storage_dir"), self.install.storage_dir)
        self.assertEqual(items[0].get("secret"), record)

        status, bodies, _ = self.install.run(request("delete") + request("load"), self.session.env)
        self.assertEqual(status, 0)
        self.assertEqual(json.loads(bodies[0]), {"ok": True, "op": "delete", "present": False})
        self.assertFalse(json.loads(bodies[1])["present"])
        self.assertEqual(self.items(), [])

    def test_locked_collection_answers_within_the_deadline_without_a_prompt(self):
        self.session.lock()
        started = time.monotonic()
        status, bodies, _ = self.install.run(request("save", value=hostlib.agent_record()), self.session.env)
        elapsed = time.monotonic() - started
        self.assertEqual(status, 0)
        self.assertEqual(bodies, [storage_error("The Secret Service collection is locked.")])
        self.assertLess(elapsed, 5.0)  # answered, not left to run into the 5 s deadline
        self.assertNotIn("SystemPrompter", self.session.bus_log())
        self.assertEqual(processes_named("gcr-prompter"), [])


@unittest.skipUnless(HOST, "OSTREL_LINUX_HOST names the Linux host program")
class HostWithoutServiceTest(unittest.TestCase):
    def setUp(self):
        self.install = Installation()
        self.addCleanup(self.install.remove)

    def test_no_bus_is_refused_at_start_before_any_request_is_read(self):
        env = {"PATH": "/usr/bin:/bin", "HOME": self.install.dir, "XDG_RUNTIME_DIR": self.install.dir}
        status, bodies, err = self.install.run(request("status"), env)
        self.assertEqual((status, err), (1, b""))
        self.assertEqual(bodies, [storage_error("No session bus is available for the Secret Service.")])

    def test_bus_without_a_provider_is_refused_at_start(self):
        with KeyringSession("none") as session:
            status, bodies, _ = self.install.run(request("status"), session.env)
        self.assertEqual(status, 1)
        self.assertEqual(bodies, [storage_error("No Secret Service is running in this session.")])


if __name__ == "__main__":
    unittest.main()

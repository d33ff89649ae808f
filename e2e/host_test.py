#!/usr/bin/env python3
"""Process-level tests of the real host executable: the Windows program
under Wine, or the Linux program against a private gnome-keyring.

Each test works in its own scratch folder holding a copy of the executable,
a config.json and a storage folder, starts the program the way a browser
does (the origin as first argument, frames on standard input) and checks the
exact frames on standard output, the exit status, that standard error stays
empty, and what is left at rest (record files, or Secret Service items).
The frames, errors, record rules and the four operations are the same on
both platforms, only the status's "backend" differs; cases about one
platform's own storage, executable form or start-up run on that one only.

Environment: OSTREL_HOST_PLATFORM ("windows", the default, or "linux"),
OSTREL_HOST_EXE (the host program); for Windows also OSTREL_PROBE_EXE (the
fault guard probe), OSTREL_ECHO_EXE (the echo host, which holds the Wine
session open), OSTREL_OBJDUMP (x86_64-w64-mingw32-objdump).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402
from hostlib import ORIGIN, OTHER_ORIGIN, error_body, frame, split_frames  # noqa: E402

PROBE_EXE = os.environ.get("OSTREL_PROBE_EXE", os.path.join(hostlib.ROOT, "build/windows/e2e_fault_probe.exe"))
ECHO_EXE = os.environ.get("OSTREL_ECHO_EXE", os.path.join(hostlib.ROOT, "build/windows/e2e_echo.exe"))
if os.environ.get("OSTREL_HOST_PLATFORM", "windows") == "linux":
    PLATFORM = hostlib.LinuxPlatform()
    DEFAULT_HOST_EXE = "build/debug/native-host"
else:
    PLATFORM = hostlib.WindowsPlatform(ECHO_EXE)
    DEFAULT_HOST_EXE = "build/windows/native-host.exe"
HOST_EXE = os.environ.get("OSTREL_HOST_EXE", os.path.join(hostlib.ROOT, DEFAULT_HOST_EXE))
windows_only = unittest.skipUnless(PLATFORM.name == "windows", "about the Windows program")

VERSION_LINE = b"Ostrel native host 0.1.0 (C++)\n"
INSTALL_LINUX_TEXT = b"Use install-native.ps1 on Windows.\n"

UNAUTHORIZED = error_body("UNAUTHORIZED_CALLER", "This browser extension is not approved for this native host.")
CONFIG_UNAVAILABLE = error_body("INVALID_CONFIG", "The installed native host configuration is unavailable.")
CONFIG_INVALID = error_body("INVALID_CONFIG", "The installed native host configuration is invalid.")
ALLOWLIST_INVALID = error_body("INVALID_CONFIG", "The installed extension allowlist is invalid.")
STORAGE_DIR_REQUIRED = error_body("INVALID_CONFIG", "An absolute protected storage directory is required.")
LENGTH_INVALID = error_body("INVALID_FRAME", "The native message length is invalid.")
FRAME_INCOMPLETE = error_body("INVALID_FRAME", "The native message frame is incomplete.")
JSON_INVALID = error_body("INVALID_MESSAGE", "A valid UTF-8 JSON message is required.")
NULL_REQUEST = error_body("INVALID_MESSAGE", "A JSON request object is required.")
HOST_FAULT = error_body("HOST_ERROR", "The protected native host could not start.")
LINK_REFUSED = error_body("STORAGE_UNAVAILABLE", "Protected storage cannot use a link or reparse point.")
RECORD_INVALID = error_body("STORAGE_UNAVAILABLE", "The protected agent record is invalid.")
UNSEAL_FAILED = error_body("STORAGE_UNAVAILABLE", "Windows could not protect or open the agent connection.")
CANNOT_INSPECT = error_body("STORAGE_UNAVAILABLE", "Cannot inspect the protected agent connection.")
CANNOT_OPEN = error_body("STORAGE_UNAVAILABLE", "Cannot open the protected agent record.")
CANNOT_REPLACE = error_body("STORAGE_UNAVAILABLE", "Cannot replace the protected agent record.")

PROFILE_SLOT = "agent-0123456789abcdef0123456789abcdef"
OTHER_PROFILE_SLOT = "agent-fedcba9876543210fedcba9876543210"

MAX_RECORD_FILE_BYTES = 73728

# Where Wine maps the shared user data page, and the range it keeps for it.
SHARED_USER_DATA = (0x7FFE0000, 0x7FFF0000)
ADDR_NO_RANDOMIZE = 0x0040000  # Linux personality flag

setUpModule, tearDownModule = PLATFORM.start, PLATFORM.stop


def status_req(slot="agent"):
    return frame({"op": "status", "slot": slot})


def save_req(record, slot="agent"):
    return frame({"op": "save", "slot": slot, "value": record})


def load_req(slot="agent"):
    return frame({"op": "load", "slot": slot})


def delete_req(slot="agent"):
    return frame({"op": "delete", "slot": slot})


def status_body(present):
    return hostlib.compact({"available": True, "backend": PLATFORM.backend, "ok": True, "op": "status", "present": present})


SAVED = hostlib.compact({"ok": True, "op": "save", "present": True})
DELETED = hostlib.compact({"ok": True, "op": "delete", "present": False})
LOADED_NOTHING = hostlib.compact({"ok": True, "op": "load", "present": False, "value": None})


class HostCase(unittest.TestCase):
    """A scratch folder per test; no temporary record file may be left in it."""

    def setUp(self):
        self.folder = hostlib.HostFolder(HOST_EXE, platform=PLATFORM)

    def tearDown(self):
        left = self.folder.temporary_files()
        self.folder.remove()
        self.assertEqual(left, [], "temporary record files left behind")

    def run_host(self, args=(ORIGIN,), stdin=b""):
        return hostlib.run_program(self.folder.exe, args, stdin, platform=PLATFORM)

    def stored_slots(self):
        return PLATFORM.stored_slots(self.folder)

    def serve(self, stdin, expect_status=0, args=(ORIGIN,)):
        """Runs one connection; returns the response bodies. Checks status and stderr."""
        status, out, err = self.run_host(args, stdin)
        self.assertEqual(err, b"")
        self.assertEqual(status, expect_status, out)
        return split_frames(out)


@windows_only
class ExecutableFormTest(unittest.TestCase):
    def test_gui_subsystem_and_system_dlls_only(self):
        self.assertEqual(hostlib.executable_form(HOST_EXE), (hostlib.SUBSYSTEM_GUI, set()))

    def test_lean_program(self):
        # Stripped, without the C++ stream and locale machinery, and small.
        self.assertEqual(hostlib.excess_weight(HOST_EXE), ([], []))
        self.assertLessEqual(os.path.getsize(HOST_EXE), 512 * 1024)


class StartUpTest(HostCase):
    def test_version_line_only_as_sole_argument(self):
        os.remove(os.path.join(self.folder.dir, "config.json"))  # not read
        status, out, err = self.run_host(["--version"])
        self.assertEqual((status, out, err), (0, VERSION_LINE, b""))

    @windows_only
    def test_install_linux_text_on_stderr(self):
        status, out, err = self.run_host(["--install-linux", "anything"])
        self.assertEqual((status, out, err), (1, b"", INSTALL_LINUX_TEXT))

    def test_refusals_write_one_frame_and_read_no_input(self):
        # name, command-line arguments, config.json bytes (None: missing), expected frame
        cases = [
            ("config missing", [ORIGIN], None, CONFIG_UNAVAILABLE),
            ("config not JSON", [ORIGIN], b"{", CONFIG_INVALID),
            ("config three members", [ORIGIN], json.dumps(
                {"allowed_origins": [ORIGIN], "storage_dir": self.folder.storage_dir, "extra": 1}).encode(),
             CONFIG_INVALID),
            ("allowlist empty", [ORIGIN], json.dumps(
                {"allowed_origins": [], "storage_dir": self.folder.storage_dir}).encode(), ALLOWLIST_INVALID),
            ("storage dir relative", [ORIGIN], json.dumps(
                {"allowed_origins": [ORIGIN], "storage_dir": "store"}).encode(), STORAGE_DIR_REQUIRED),
            ("no argument", [], b"", UNAUTHORIZED),
            ("origin not listed", [OTHER_ORIGIN], b"", UNAUTHORIZED),
            ("origin upper case", [ORIGIN.upper()], b"", UNAUTHORIZED),
            ("--version with another argument", ["--version", ORIGIN], b"", UNAUTHORIZED),
            ("--install-linux alone", ["--install-linux"], b"", UNAUTHORIZED),
            ("--install-linux with two more", ["--install-linux", "a", "b"], b"", UNAUTHORIZED),
        ]
        for name, args, config, expected in cases:
            with self.subTest(name):
                path = os.path.join(self.folder.dir, "config.json")
                if config is None:
                    os.remove(path)
                elif config:
                    with open(path, "wb") as f:
                        f.write(config)
                bodies = self.serve(status_req(), expect_status=1, args=args)
                self.assertEqual(bodies, [expected])
                self.folder.write_config({"allowed_origins": [ORIGIN], "storage_dir": self.folder.storage_dir})
        self.assertFalse(os.path.exists(self.folder.store), "a refused caller touched the storage folder")
        self.assertEqual(self.stored_slots(), [])

    def test_links_on_the_executable_path_are_resolved(self):
        # Only the real folder holds config.json; the program is started through a link.
        elsewhere = tempfile.mkdtemp(prefix="ostrel-e2e-link-")
        try:
            link = os.path.join(elsewhere, PLATFORM.exe_name)
            os.symlink(self.folder.exe, link)
            status, out, err = hostlib.run_program(link, [ORIGIN], status_req(), platform=PLATFORM)
            self.assertEqual((status, err), (0, b""), out)
            self.assertEqual(split_frames(out), [status_body(False)])
        finally:
            shutil.rmtree(elsewhere, ignore_errors=True)


class LoopTest(HostCase):
    def test_clean_end_of_input(self):
        self.assertEqual(self.serve(b""), [])

    def test_further_arguments_change_nothing(self):
        self.assertEqual(self.serve(status_req(), args=[ORIGIN, "--version", "x"]), [status_body(False)])

    def test_unreadable_frames_end_the_connection_after_their_error(self):
        # name, bytes after one good status frame, expected last frame
        cases = [
            ("length 0", b"\0\0\0\0" + status_req(), LENGTH_INVALID),
            ("length over 1 MiB", (1048577).to_bytes(4, "little") + b"{}", LENGTH_INVALID),
            ("top bit set", b"\0\0\0\x80", LENGTH_INVALID),
            ("two header bytes", b"\x05\0", FRAME_INCOMPLETE),
            ("short body", b"\x10\0\0\0{\"op\"", FRAME_INCOMPLETE),
        ]
        for name, tail, expected in cases:
            with self.subTest(name):
                bodies = self.serve(status_req() + tail, expect_status=1)
                self.assertEqual(bodies, [status_body(False), expected])

    def test_bad_bodies_are_answered_and_the_loop_goes_on(self):
        stdin = frame(b"{") + frame(b"null") + frame(b"\xff") + frame(b"[]") + status_req()
        bodies = self.serve(stdin)
        self.assertEqual(bodies[:3], [JSON_INVALID, NULL_REQUEST, JSON_INVALID])
        self.assertEqual(json.loads(bodies[3])["error"]["code"], "INVALID_MESSAGE")
        self.assertEqual(bodies[4], status_body(False))

    def test_largest_frame_is_read(self):
        body = b'{"op":"status","slot":"agent","pad":"' + b"x" * (1048576 - 39) + b'"}'
        self.assertEqual(len(body), 1048576)
        bodies = self.serve(frame(body) + status_req())
        self.assertEqual(bodies, [error_body("INVALID_MESSAGE", "Unexpected native request property."), status_body(False)])

    def test_closed_standard_output_ends_with_status_1(self):
        proc = hostlib.start_program(self.folder.exe, [ORIGIN], platform=PLATFORM)
        proc.stdout.close()
        try:
            proc.stdin.write(status_req() * 3)
            proc.stdin.close()
        except BrokenPipeError:
            pass
        err = proc.stderr.read()
        proc.stderr.close()
        self.assertEqual(proc.wait(timeout=60), 1)
        self.assertEqual(err, b"")


class StoreTest(HostCase):
    def linked_folder(self, link):
        """Makes `link` a symbolic link to a new folder (Wine shows it as a
        reparse point) and returns that folder."""
        real = os.path.join(self.folder.dir, "real-store")
        os.makedirs(real)
        os.symlink(real, link)
        return real

    def test_save_load_delete_round_trip(self):
        record = hostlib.agent_record(label="Fen \u00e9t\u00e9 <laptop>")
        bodies = self.serve(status_req(PROFILE_SLOT) + save_req(record, PROFILE_SLOT) + load_req(PROFILE_SLOT)
                            + status_req(PROFILE_SLOT))
        self.assertEqual(bodies[0], status_body(False))
        self.assertEqual(bodies[1], SAVED)
        loaded = json.loads(bodies[2])
        self.assertEqual(loaded, {"ok": True, "op": "load", "present": True, "value": record})
        self.assertIn(b"\\u003claptop\\u003e", bodies[2])
        self.assertEqual(bodies[3], status_body(True))

        self.assertEqual(self.stored_slots(), [PROFILE_SLOT])
        at_rest = PLATFORM.at_rest(self.folder, PROFILE_SLOT)
        if PLATFORM.name == "windows":  # a file sealed with DPAPI
            self.assertEqual(os.listdir(self.folder.store), [PROFILE_SLOT + ".dpapi"])
            self.assertGreater(len(at_rest), len(record))
            self.assertNotIn(record.encode(), at_rest)
            self.assertNotIn(json.loads(record)["token"].encode(), at_rest)
        else:  # the item's secret, which the Secret Service keeps
            self.assertEqual(at_rest, record.encode())

        # A second process finds the record, deletes it, and finds nothing.
        bodies = self.serve(load_req(PROFILE_SLOT) + delete_req(PROFILE_SLOT) + load_req(PROFILE_SLOT)
                            + status_req(PROFILE_SLOT) + delete_req(PROFILE_SLOT))
        self.assertEqual(json.loads(bodies[0])["value"], record)
        self.assertEqual(bodies[1:], [DELETED, LOADED_NOTHING, status_body(False), DELETED])
        self.assertEqual(self.stored_slots(), [])

    def test_second_save_replaces_the_record_whole(self):
        first, second = hostlib.agent_record(), hostlib.agent_record(label="Second")
        bodies = self.serve(save_req(first) + save_req(second) + load_req())
        self.assertEqual(bodies[:2], [SAVED, SAVED])
        self.assertEqual(json.loads(bodies[2])["value"], second)
        self.assertEqual(self.stored_slots(), ["agent"])

    def test_refused_record_leaves_nothing(self):
        record = json.loads(hostlib.agent_record())
        record["publicKey"] = json.loads(hostlib.agent_record())["publicKey"]
        bodies = self.serve(save_req(json.dumps(record)) + status_req())
        self.assertEqual(bodies, [error_body("INVALID_VALUE", "The agent public and private keys do not match."),
                                  status_body(False)])
        self.assertEqual(self.stored_slots(), [])

    @windows_only
    def test_read_only_record_file_is_deleted(self):
        self.assertEqual(self.serve(save_req(hostlib.agent_record())), [SAVED])
        os.chmod(self.folder.record_path(), 0o444)
        self.assertEqual(self.serve(delete_req() + status_req()), [DELETED, status_body(False)])
        self.assertFalse(os.path.exists(self.folder.record_path()))

    @windows_only
    def test_directory_in_place_of_the_record_file(self):
        os.makedirs(self.folder.record_path())
        bodies = self.serve(status_req() + load_req() + save_req(hostlib.agent_record()))
        self.assertEqual(bodies, [CANNOT_INSPECT, CANNOT_OPEN, CANNOT_REPLACE])
        self.assertTrue(os.path.isdir(self.folder.record_path()))
        # An empty directory there is removed by delete.
        self.assertEqual(self.serve(delete_req() + status_req()), [DELETED, status_body(False)])

    @windows_only
    def test_record_file_sizes(self):
        os.makedirs(self.folder.store)
        # slot, file bytes, expected load response
        cases = [
            ("agent", b"", RECORD_INVALID),
            (PROFILE_SLOT, os.urandom(MAX_RECORD_FILE_BYTES), UNSEAL_FAILED),
            (OTHER_PROFILE_SLOT, os.urandom(MAX_RECORD_FILE_BYTES + 1), RECORD_INVALID),
        ]
        stdin = b""
        for slot, data, _ in cases:
            with open(self.folder.record_path(slot), "wb") as f:
                f.write(data)
            stdin += status_req(slot) + load_req(slot)
        bodies = self.serve(stdin)
        for i, (slot, _, expected) in enumerate(cases):
            with self.subTest(slot):
                self.assertEqual(bodies[2 * i : 2 * i + 2], [status_body(True), expected])

    @windows_only
    def test_storage_folder_through_a_link_is_refused(self):
        real = self.linked_folder(self.folder.store)
        bodies = self.serve(status_req() + save_req(hostlib.agent_record()) + load_req() + delete_req())
        self.assertEqual(bodies, [LINK_REFUSED] * 4)
        self.assertEqual(os.listdir(real), [])

    @windows_only
    def test_linked_storage_folder_however_written_is_refused(self):
        # config.json names the linked folder with a trailing separator, space or
        # period, or a trailing "." element: each spelling is refused, and nothing
        # reaches the folder behind the link.
        real = self.linked_folder(self.folder.store)
        for suffix in ("\\", " ", ".", "\\.\\", "/"):
            with self.subTest(suffix=suffix):
                self.folder.write_config({"allowed_origins": [ORIGIN],
                                          "storage_dir": hostlib.win_path(self.folder.store) + suffix})
                bodies = self.serve(status_req() + save_req(hostlib.agent_record()) + load_req() + delete_req())
                self.assertEqual(bodies, [LINK_REFUSED] * 4)
                self.assertEqual(os.listdir(real), [])

    @windows_only
    def test_device_name_as_the_last_element_is_refused_at_start(self):
        # A link named after a device ("parent\\NUL") would be looked at as the
        # device while the record path beside it goes through the link: such a
        # storage_dir is refused before anything is read, and the folder behind
        # the link keeps its record.
        parent = os.path.join(self.folder.dir, "parent")
        os.makedirs(parent)
        for name in ("NUL", "CON", "COM1", "nul.txt", "NUL."):
            with self.subTest(name=name):
                real = os.path.join(self.folder.dir, "target-" + name.replace(".", "_"))
                os.makedirs(real)
                planted = os.path.join(real, "agent.dpapi")
                with open(planted, "wb") as f:
                    f.write(b"planted")
                os.symlink(real, os.path.join(parent, name))
                self.folder.write_config({"allowed_origins": [ORIGIN],
                                          "storage_dir": hostlib.win_path(parent) + "\\" + name})
                bodies = self.serve(status_req() + load_req() + delete_req(), expect_status=1)
                self.assertEqual(bodies, [STORAGE_DIR_REQUIRED])
                with open(planted, "rb") as f:
                    self.assertEqual(f.read(), b"planted")

    @windows_only
    def test_link_whose_name_ends_in_a_space_is_not_written_through(self):
        # "...\\store " names the folder "store" (Windows drops the final element's
        # trailing space), so the records go there and never through a link that
        # is literally called "store ".
        real = self.linked_folder(self.folder.store + " ")
        self.folder.write_config({"allowed_origins": [ORIGIN],
                                  "storage_dir": hostlib.win_path(self.folder.store) + " "})
        record = hostlib.agent_record()
        bodies = self.serve(save_req(record) + load_req() + status_req())
        self.assertEqual(bodies[0], SAVED)
        self.assertEqual(json.loads(bodies[1])["value"], record)
        self.assertEqual(bodies[2], status_body(True))
        self.assertEqual(os.listdir(real), [])
        self.assertEqual(os.listdir(self.folder.store), ["agent.dpapi"])

    def test_concurrent_saves_leave_one_whole_record(self):
        processes = 4
        saves_each = 3
        records = [hostlib.agent_record(label="Writer %d" % i) for i in range(processes)]
        running = [hostlib.start_program(self.folder.exe, [ORIGIN], platform=PLATFORM) for _ in records]
        results = [p.communicate(save_req(r) * saves_each, timeout=120) for p, r in zip(running, records)]
        for proc, (out, err) in zip(running, results):
            self.assertEqual((proc.returncode, err), (0, b""))
            for body in split_frames(out):
                # A save may lose the race between its write and its read-back.
                self.assertIn(body, [SAVED, error_body(
                    "STORAGE_UNAVAILABLE", "The agent connection could not be verified after saving.")])
        bodies = self.serve(load_req())
        self.assertIn(json.loads(bodies[0])["value"], records)
        self.assertEqual(self.stored_slots(), ["agent"])


@windows_only
class WineStartTest(unittest.TestCase):
    """Wine exits with status 1 before the program runs, and without a word,
    when its loader's heap covers the shared user data page. Linux puts that
    heap at a random page up to 1 GiB above the fixed-address loader, so about
    one start in 7,000 failed so; the runner turns randomisation off."""

    def test_loader_heap_keeps_clear_of_the_shared_user_data_page(self):
        machine = os.uname().machine
        if subprocess.run(["setarch", machine, "--addr-no-randomize", "true"], capture_output=True).returncode:
            self.skipTest("this system does not let a process turn address randomisation off")
        proc = hostlib.start_program(ECHO_EXE)
        try:
            proc.stdin.write(frame({}))
            proc.stdin.flush()
            self.assertEqual(proc.stdout.read(6), frame({}))  # running: the page was mapped
            with open("/proc/%d/personality" % proc.pid) as f:
                personality = int(f.read(), 16)
            with open("/proc/%d/maps" % proc.pid) as f:
                heaps = [line.split()[0] for line in f if line.rstrip().endswith("[heap]")]
        finally:
            proc.stdin.close()
            proc.stdout.close()
            proc.stderr.close()
            proc.wait(timeout=60)
        self.assertTrue(personality & ADDR_NO_RANDOMIZE, hex(personality))
        for heap in heaps:
            start, end = (int(x, 16) for x in heap.split("-"))
            self.assertTrue(end <= SHARED_USER_DATA[0] or start >= SHARED_USER_DATA[1], heap)


@windows_only
class FaultGuardTest(unittest.TestCase):
    def test_every_fault_ends_with_one_host_error_frame(self):
        for kind in ["exception", "bad-alloc", "access-violation", "divide-by-zero", "stack-overflow",
                     "terminate", "abort", "missing-function", "missing-dll"]:
            with self.subTest(kind):
                status, out, err = hostlib.run_program(PROBE_EXE, [kind])
                self.assertEqual((status, out, err), (1, frame(HOST_FAULT), b""))

    def test_no_fault_no_frame(self):
        self.assertEqual(hostlib.run_program(PROBE_EXE, ["none"]), (0, b"", b""))


if __name__ == "__main__":
    unittest.main(verbosity=2)

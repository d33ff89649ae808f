#!/usr/bin/env python3
"""The Linux fault guard in real processes: the probe ($OSTREL_FAULT_PROBE)
installs it the way the host does and then faults; each fault must end with
exactly the prepared "HOST_ERROR" frame on standard output, nothing on
standard error and status 1. With standard output a pipe nobody reads any
more, the probe and the host itself ($OSTREL_LINUX_HOST) must still end with
status 1, not be killed by SIGPIPE."""

import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import hostlib  # noqa: E402

PROBE = os.environ.get("OSTREL_FAULT_PROBE", "")
HOST = os.environ.get("OSTREL_LINUX_HOST", "")

HOST_FAULT = hostlib.frame(hostlib.error_body("HOST_ERROR", "The protected native host could not start."))

FAULTS = ["exception", "bad-alloc", "null-write", "stack-overflow", "terminate", "abort",
          "illegal-instruction", "raise-fpe", "raise-ill", "raise-bus", "raise-trap"]

# A main stack of the usual size, so the overflow comes quickly even where
# the stack limit is unlimited.
STACK_BYTES = 8 << 20
# A generous bound proving that no run hangs.
DEADLINE_SECONDS = 60


def bounded_stack():
    resource.setrlimit(resource.RLIMIT_STACK, (STACK_BYTES, STACK_BYTES))


def run(argv, closed_output=False):
    """(status, standard output, standard error) of one run with nothing on
    standard input; with closed_output, standard output is a pipe whose
    reading end is already closed, and the output is b""."""
    if not closed_output:
        p = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True,
                           preexec_fn=bounded_stack, timeout=DEADLINE_SECONDS)
        return p.returncode, p.stdout, p.stderr
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        p = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=write_end, stderr=subprocess.PIPE,
                           preexec_fn=bounded_stack, timeout=DEADLINE_SECONDS)
    finally:
        os.close(write_end)
    return p.returncode, b"", p.stderr


@unittest.skipUnless(PROBE, "OSTREL_FAULT_PROBE names the fault probe")
class FaultGuardTest(unittest.TestCase):
    def test_every_fault_ends_with_the_prepared_frame_and_status_1(self):
        for kind in FAULTS:
            with self.subTest(kind):
                self.assertEqual(run([PROBE, kind]), (1, HOST_FAULT, b""))

    def test_a_closed_output_ends_a_fault_with_status_1_not_sigpipe(self):
        for kind in FAULTS:
            with self.subTest(kind):
                self.assertEqual(run([PROBE, kind], closed_output=True), (1, b"", b""))

    def test_no_fault_no_frame(self):
        self.assertEqual(run([PROBE, "none"]), (0, b"", b""))


@unittest.skipUnless(HOST, "OSTREL_LINUX_HOST names the Linux host program")
class HostClosedOutputTest(unittest.TestCase):
    def test_the_host_writing_to_a_closed_output_ends_with_status_1(self):
        # A copy without a config.json beside it: the start-up writes its
        # refusal frame into the closed pipe.
        folder = tempfile.mkdtemp(prefix="ostrel-fault-guard-")
        self.addCleanup(shutil.rmtree, folder, True)
        exe = os.path.join(folder, "native-host")
        shutil.copy2(HOST, exe)
        status, _, err = run([exe, hostlib.ORIGIN], closed_output=True)
        self.assertNotEqual(status, -signal.SIGPIPE, "killed by SIGPIPE")
        self.assertEqual((status, err), (1, b""))


if __name__ == "__main__":
    unittest.main(verbosity=2)

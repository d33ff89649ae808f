#!/usr/bin/env python3
"""Kill a host mid-save, start a fresh one at once: does the fresh one answer?

Usage: restart_probe.py [ROUNDS] [BUILD_DIR]   (defaults: 200, build/windows)

One scratch folder holds a copy of native-host.exe and its config.json, and
the echo program holds the Wine session open, as in the process-level tests.
Each round starts a host with the allowed origin, sends it a save, kills the
Wine process (SIGKILL) after a delay drawn from 0 to a little over one whole
start and save, and at once starts a fresh host, sends it a status request
and closes its input. The fresh host must end with a whole frame on standard
output. Outcomes of the fresh host:

  answered  the status response and status 0
  other     whole frames, but not that (an error frame, another status)
  silent    no byte on standard output
  partial   bytes on standard output that are not whole frames
  hung      no end within FRESH_TIMEOUT seconds (then killed)

The fresh host runs with Wine's error channel on (OSTREL_WINEDEBUG=err+all).
The host itself never writes to standard error here, so a silent exit whose
standard error carries an "err:" line is Wine's own failure (the line names
it); a silent exit with nothing there is counted as the host's. Every round
that is not answered is printed with its status and standard error.

Exits 1 when any round was silent, partial or hung, else 0.
"""

import collections
import os
import random
import re
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402
from hostlib import ORIGIN, frame, split_frames  # noqa: E402

STATUS_BODIES = [
    hostlib.compact({"available": True, "backend": "windows-dpapi", "ok": True, "op": "status", "present": present})
    for present in (False, True)
]
SAVED = hostlib.compact({"ok": True, "op": "save", "present": True})

# Seconds a fresh host may take before it counts as hung.
FRESH_TIMEOUT = 60
# Kill delays reach this far beyond one measured start and save.
DELAY_SPREAD = 1.3
# A line of Wine's own diagnostics: "err:channel:function text", maybe after a thread id.
WINE_ERROR_LINE = re.compile(rb"^(?:[0-9a-f]{4}:)?err:\S*", re.MULTILINE)
FRESH_ENV = dict(os.environ, OSTREL_WINEDEBUG="err+all")


def start_and_save_seconds(exe, save_frame, samples=5):
    """Median seconds from starting a host to its save response."""
    times = []
    for _ in range(samples):
        start = time.perf_counter()
        session = hostlib.Session(exe)
        body = session.exchange_raw(save_frame[4:])
        times.append(time.perf_counter() - start)
        assert body == SAVED, body
        assert session.close()[0] == 0
    return statistics.median(times)


def classify(status, out, err):
    """The outcome name, and for a silent exit whose exit Wine explains, Wine's line."""
    if not out:
        wine = WINE_ERROR_LINE.search(err)
        return ("silent", wine.group(0).decode(errors="replace") + err[wine.end():].split(b"\n")[0].decode(
            errors="replace")) if wine else ("silent", None)
    try:
        bodies = split_frames(out)
    except ValueError:
        return "partial", None
    if status == 0 and len(bodies) == 1 and bodies[0] in STATUS_BODIES:
        return "answered", None
    return "other", None


def one_round(exe, save_frame, delay):
    doomed = hostlib.start_program(exe, [ORIGIN])
    doomed.stdin.write(save_frame)
    doomed.stdin.flush()
    time.sleep(delay)
    os.kill(doomed.pid, signal.SIGKILL)
    fresh = subprocess.Popen([hostlib.WINE_RUN, exe, ORIGIN], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=FRESH_ENV)
    try:
        out, err = fresh.communicate(frame({"op": "status", "slot": "agent"}), timeout=FRESH_TIMEOUT)
        kind, wine = classify(fresh.returncode, out, err)
    except subprocess.TimeoutExpired:
        fresh.kill()
        out, err = fresh.communicate()
        kind, wine = "hung", None
    for stream in (doomed.stdin, doomed.stdout, doomed.stderr):
        try:
            stream.close()
        except OSError:
            pass
    doomed.wait()
    return kind, wine, fresh.returncode, out, err


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    build = sys.argv[2] if len(sys.argv) > 2 else os.path.join(hostlib.ROOT, "build", "windows")
    folder = hostlib.HostFolder(os.path.join(build, "native-host.exe"))
    keeper = hostlib.WineKeeper(os.path.join(build, "e2e_echo.exe"))
    counts = collections.Counter()
    wine_lines = collections.Counter()
    try:
        save_frame = frame({"op": "save", "slot": "agent", "value": hostlib.agent_record(label="Restart probe")})
        window = start_and_save_seconds(folder.exe, save_frame) * DELAY_SPREAD
        print("%d rounds; kill delays 0 to %.0f ms after the save is sent" % (rounds, window * 1e3), flush=True)
        started = time.perf_counter()
        for n in range(1, rounds + 1):
            delay = random.uniform(0, window)
            kind, wine, status, out, err = one_round(folder.exe, save_frame, delay)
            counts[kind] += 1
            if kind == "silent":
                counts["silent, Wine's" if wine else "silent, no word from Wine"] += 1
                if wine:
                    wine_lines[wine] += 1
            if kind != "answered":
                print("round %d (kill after %.0f ms): %s, status %s, stdout %r, stderr %r" % (
                    n, delay * 1e3, kind, status, out[:120], err[-400:]), flush=True)
            if n % 100 == 0:
                print("... %d rounds, %.0f s" % (n, time.perf_counter() - started), flush=True)
    finally:
        keeper.close()
        temporaries = len(folder.temporary_files())
        folder.remove()
    print("rounds %d: answered %d, other %d, silent %d (Wine's start-up failure %d, no word from Wine %d), "
          "partial %d, hung %d; temporary files left by the kills %d" % (
              rounds, counts["answered"], counts["other"], counts["silent"], counts["silent, Wine's"],
              counts["silent, no word from Wine"], counts["partial"], counts["hung"], temporaries))
    for line, times in wine_lines.most_common():
        print("  %dx %s" % (times, line))
    return 1 if counts["silent"] or counts["partial"] or counts["hung"] else 0


if __name__ == "__main__":
    sys.exit(main())

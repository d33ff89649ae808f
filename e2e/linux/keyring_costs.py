#!/usr/bin/env python3
"""The Linux store's costs against a real gnome-keyring, for comparison
between builds: in a fresh session, `store_driver measure` (one process:
connect and open a session, then per round a replacing save of a 65536-byte
record, its load and a lookup; medians), several times, and the wall time of
whole processes for one status each. Prints figures; asserts nothing.

    keyring_costs.py STORE_DRIVER [RUNS]
"""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from keyring_session import PATIENCE_SECONDS, KeyringSession  # noqa: E402


def main():
    driver = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    figures = {}
    with KeyringSession("keyring") as session:
        for _ in range(runs):
            out = subprocess.run([driver, "/costs", "measure", "agent", "50"], capture_output=True, env=session.env,
                                 timeout=PATIENCE_SECONDS, check=True).stdout.decode()
            for line in out.splitlines():
                name, value = line.split()
                figures.setdefault(name, []).append(int(value))
        walls = []
        for _ in range(20):
            started = time.monotonic()
            subprocess.run([driver, "/costs", "status", "agent"], capture_output=True, env=session.env,
                           timeout=PATIENCE_SECONDS, check=True)
            walls.append(int((time.monotonic() - started) * 1e6))
        figures["process_status_wall_us"] = walls
    for session_kind in ("none",):
        with KeyringSession(session_kind) as session:
            walls = []
            for _ in range(10):
                started = time.monotonic()
                subprocess.run([driver, "/costs", "status", "agent"], capture_output=True, env=session.env,
                               timeout=PATIENCE_SECONDS)
                walls.append(int((time.monotonic() - started) * 1e6))
            figures["no_provider_wall_us"] = walls
    env = {"PATH": "/usr/bin:/bin", "HOME": "/nonexistent", "XDG_RUNTIME_DIR": "/nonexistent"}
    walls = []
    for _ in range(10):
        started = time.monotonic()
        subprocess.run([driver, "/costs", "status", "agent"], capture_output=True, env=env, timeout=PATIENCE_SECONDS)
        walls.append(int((time.monotonic() - started) * 1e6))
    figures["no_bus_wall_us"] = walls
    for name, values in figures.items():
        print("%-24s median %8d us  (min %d, max %d, n=%d)" % (name, statistics.median(values), min(values),
                                                               max(values), len(values)))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""What the Linux host costs, against a minimal program making the same
Secret Service calls (store_driver) and an echo program of the same build,
in paired runs in one go, with a real gnome-keyring on a private bus.

    linux_bench.py BUILD_DIR [PAIRS]     (default 30; BUILD_DIR holds
                                          native-host, store_driver, e2e_echo)

Start to first status: each pair starts the three programs once each, in
turn: the host answering a status request, store_driver doing one status
(connect, open a session, one search), and the echo program sending the
request back. Save and load: one host connection doing PAIRS save+load
requests of a typical record, against store_driver's per-round save+load in
one process, and the echo program's round trip of the same frames. Reports
medians and the median per-pair ratios. A measurement, not a test.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import hostlib  # noqa: E402
from keyring_session import KeyringSession  # noqa: E402

STATUS = hostlib.frame(b'{"op":"status","slot":"agent"}')


def read_frames(stream, count):
    out = []
    for _ in range(count):
        header = stream.read(4)
        out.append(stream.read(int.from_bytes(header, "little")))
    return out


def first_reply(args, stdin_bytes, env, frames=1):
    start = time.perf_counter()
    p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    p.stdin.write(stdin_bytes)
    p.stdin.flush()
    if frames:
        read_frames(p.stdout, frames)
    else:
        p.stdout.read()
    elapsed = time.perf_counter() - start
    p.stdin.close()
    p.wait()
    return elapsed


def main():
    build = sys.argv[1]
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    folder = tempfile.mkdtemp(prefix="ostrel-linux-bench-")
    host = os.path.join(folder, "native-host")
    shutil.copy2(os.path.join(build, "native-host"), host)
    storage = os.path.join(folder, "agents")
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump({"allowed_origins": [hostlib.ORIGIN], "storage_dir": storage}, f)
    driver = os.path.join(build, "store_driver")
    echo = os.path.join(build, "e2e_echo")
    record = hostlib.agent_record()
    try:
        with KeyringSession("keyring") as session:
            env = session.env
            starts = {"host": [], "driver": [], "echo": []}
            for _ in range(pairs):
                starts["host"].append(first_reply([host, hostlib.ORIGIN], STATUS, env))
                starts["driver"].append(first_reply([driver, storage, "status", "agent"], b"", env, frames=0))
                starts["echo"].append(first_reply([echo], STATUS, env))

            save_load = (hostlib.frame(hostlib.compact({"op": "save", "slot": "agent", "value": record}))
                         + hostlib.frame(b'{"op":"load","slot":"agent"}'))
            per_request = {}
            for name, args in (("host", [host, hostlib.ORIGIN]), ("echo", [echo])):
                p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
                read_frames_after = []
                for _ in range(pairs):
                    t = time.perf_counter()
                    p.stdin.write(save_load)
                    p.stdin.flush()
                    read_frames(p.stdout, 2)
                    read_frames_after.append(time.perf_counter() - t)
                p.stdin.close()
                p.wait()
                per_request[name] = read_frames_after
            record_file = os.path.join(folder, "record.json")
            with open(record_file, "w") as f:
                f.write(record)
            measured = subprocess.run([driver, storage + "-driver", "measure", "agent", str(pairs), record_file],
                                      capture_output=True, env=env, check=True).stdout.decode()
            costs = dict(line.split() for line in measured.splitlines())
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    ms = lambda v: statistics.median(v) * 1000  # noqa: E731
    print("start to first status   host %7.2f ms   minimal client %7.2f ms   echo %7.2f ms" %
          (ms(starts["host"]), ms(starts["driver"]), ms(starts["echo"])))
    print("  per-pair ratios       host/minimal %.3f   host/echo %.3f" % (
        statistics.median(h / d for h, d in zip(starts["host"], starts["driver"])),
        statistics.median(h / e for h, e in zip(starts["host"], starts["echo"]))))
    driver_pair = (int(costs["save_us"]) + int(costs["load_us"])) / 1000
    print("save+load per request   host %7.2f ms   minimal client %7.2f ms   echo %7.2f ms" %
          (ms(per_request["host"]), driver_pair, ms(per_request["echo"])))
    print("  ratio                 host/minimal %.3f" % (ms(per_request["host"]) / driver_pair))


if __name__ == "__main__":
    main()

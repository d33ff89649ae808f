#!/usr/bin/env python3
"""Round-trip cost of the real host under Wine, against a bare echo program.

Usage: roundtrip_bench.py [N] [BUILD_DIR]   (defaults: 200, build/windows)

Over one connection to native-host.exe: N "status" requests, then N pairs of
"save" (a record with real P-256 keys) and "load". Then the same frames, the
same number of times, through e2e_echo.exe, which only copies frames back over
the same raw-handle streams. Then N "status" requests to a host whose
storage_dir is 16 KB long (the folder, then "\\ ." over and over: the longest
spelling the store must bring to its stable form). Reports the mean and
median time per request,
the ratio host/echo, the cost of one process start ("--version"), and what
the platform itself costs per DPAPI call and per flushed file replacement
(e2e_wine_costs.exe).
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402


def timed(session, body, n):
    times = []
    for _ in range(n):
        start = time.perf_counter()
        session.exchange_raw(body)
        times.append(time.perf_counter() - start)
    return times


def timed_pairs(session, first, second, n):
    times = []
    for _ in range(n):
        start = time.perf_counter()
        session.exchange_raw(first)
        session.exchange_raw(second)
        times.append(time.perf_counter() - start)
    return times


def describe(name, times):
    return "%-22s mean %8.1f us   median %8.1f us" % (
        name, statistics.mean(times) * 1e6, statistics.median(times) * 1e6)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    build = sys.argv[2] if len(sys.argv) > 2 else os.path.join(hostlib.ROOT, "build", "windows")
    folder = hostlib.HostFolder(os.path.join(build, "native-host.exe"))
    record = hostlib.agent_record(label="Benchmark")
    status = b'{"op":"status","slot":"agent"}'
    save = hostlib.frame({"op": "save", "slot": "agent", "value": record})[4:]
    load = b'{"op":"load","slot":"agent"}'
    keeper = hostlib.WineKeeper(os.path.join(build, "e2e_echo.exe"))
    try:
        start = time.perf_counter()
        hostlib.run_program(folder.exe, ["--version"])
        process_start = time.perf_counter() - start

        host = hostlib.Session(folder.exe)
        host.exchange_raw(status)  # warm-up
        host_status = timed(host, status, n)
        host_pairs = timed_pairs(host, save, load, n)
        assert host.close()[0] == 0

        # config.json may hold 16384 bytes: its other text, then the longest
        # storage_dir that fits.
        base = hostlib.win_path(folder.store)
        room = 16384 - len('{"allowed_origins":["%s"],"storage_dir":""}' % hostlib.ORIGIN) - len(base) * 2
        long_dir = base + "\\ ." * (room // 6)
        folder.write_config({"allowed_origins": [hostlib.ORIGIN], "storage_dir": long_dir})
        long_host = hostlib.Session(folder.exe)
        long_host.exchange_raw(status)
        long_status = timed(long_host, status, n)
        assert long_host.close()[0] == 0

        echo = hostlib.Session(os.path.join(build, "e2e_echo.exe"))
        echo.exchange_raw(status)
        echo_status = timed(echo, status, n)
        echo_pairs = timed_pairs(echo, save, load, n)
        assert echo.close()[0] == 0

        costs_dir = tempfile.mkdtemp(prefix="ostrel-costs-")
        try:
            costs = subprocess.run(
                [hostlib.WINE_RUN, os.path.join(build, "e2e_wine_costs.exe"), str(n), hostlib.win_path(costs_dir)],
                capture_output=True, text=True, check=True).stdout
        finally:
            shutil.rmtree(costs_dir, ignore_errors=True)
    finally:
        folder.remove()
        keeper.close()

    print("N = %d, record %d bytes, one connection each" % (n, len(record)))
    print("process start (--version)  %.1f ms" % (process_start * 1e3))
    print(describe("host status", host_status))
    print(describe("echo status frame", echo_status))
    print(describe("host status, 16 KB dir", long_status))
    print(describe("host save+load pair", host_pairs))
    print(describe("echo save+load frames", echo_pairs))
    print("ratio host/echo: status %.1fx, save+load %.1fx" % (
        statistics.mean(host_status) / statistics.mean(echo_status),
        statistics.mean(host_pairs) / statistics.mean(echo_pairs)))
    print("platform costs (mean per call, N = %d):" % n)
    for line in costs.splitlines():
        print("  " + line)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Start-up cost of the real host under Wine, against the echo program.

Usage: startup_bench.py [PAIRS] [BUILD_DIR]   (defaults: 40, build/windows)

Paired runs in one Wine session: each pair starts native-host.exe and
e2e_echo.exe of the same build once each, in alternating order, and times
from starting the process to the first response frame of a "status" request
(the echo program sends the request frame back). A second set of pairs times
"--version" against the echo program ending at once on closed input. Reports
the medians and the median of the per-pair ratios host/echo.
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402

STATUS = b'{"op":"status","slot":"agent"}'


def first_response(exe):
    """Seconds from start to the first response frame, then the connection is closed."""
    start = time.perf_counter()
    session = hostlib.Session(exe)
    body = session.exchange_raw(STATUS)
    elapsed = time.perf_counter() - start
    status, _, _ = session.close()
    assert status == 0, status
    return elapsed, body


def whole_run(exe, args):
    start = time.perf_counter()
    status, out, err = hostlib.run_program(exe, args)
    elapsed = time.perf_counter() - start
    assert status == 0, (status, out, err)
    return elapsed


def paired(pairs, run_host, run_echo):
    host, echo = [], []
    for i in range(pairs):
        if i % 2 == 0:
            host.append(run_host())
            echo.append(run_echo())
        else:
            echo.append(run_echo())
            host.append(run_host())
    return host, echo


def report(name, host, echo):
    ratios = [h / e for h, e in zip(host, echo)]
    print("%-26s host median %7.2f ms   echo median %7.2f ms   per-pair ratio median %.3f" % (
        name, statistics.median(host) * 1e3, statistics.median(echo) * 1e3, statistics.median(ratios)))


def main():
    pairs = int(sys.argv[1]) if len(sys.argv) > 1 else 40
    build = sys.argv[2] if len(sys.argv) > 2 else os.path.join(hostlib.ROOT, "build", "windows")
    echo_exe = os.path.join(build, "e2e_echo.exe")
    folder = hostlib.HostFolder(os.path.join(build, "native-host.exe"))
    keeper = hostlib.WineKeeper(echo_exe)
    try:
        first_response(folder.exe)  # warm the file cache and the session
        first_response(echo_exe)
        host, echo = paired(pairs, lambda: first_response(folder.exe)[0], lambda: first_response(echo_exe)[0])
        report("start to first status", host, echo)
        host, echo = paired(pairs, lambda: whole_run(folder.exe, ["--version"]), lambda: whole_run(echo_exe, []))
        report("--version / echo run", host, echo)
    finally:
        keeper.close()
        folder.remove()
    sizes = {name: os.path.getsize(os.path.join(build, name)) for name in ("native-host.exe", "e2e_echo.exe")}
    print("sizes: " + ", ".join("%s %d bytes" % item for item in sorted(sizes.items())))


if __name__ == "__main__":
    main()

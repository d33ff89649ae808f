#!/usr/bin/env python3
"""A short real session with the host, as a browser would run it.

Usage: demo_session.py [--linux] HOST_EXE SCRATCH_DIR

Copies the executable into SCRATCH_DIR/host with a config.json that allows one
extension origin and names SCRATCH_DIR/storage as the storage folder, starts
the host with that origin as its first argument, keeps one pipe open, and
sends status, save, load, status, delete and load, printing each request and
response. The Windows host runs under Wine; with --linux, the Linux host runs
against a gnome-keyring-daemon on a private session bus that the demo starts
first and stops at the end.
"""

import json
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402


def shorten(text, keep=72):
    return text if len(text) <= keep else text[:keep] + "...(%d bytes)" % len(text)


def show(direction, obj):
    shown = dict(obj)
    if isinstance(shown.get("value"), str):
        shown["value"] = shorten(shown["value"])
    print("%s %s" % (direction, json.dumps(shown, ensure_ascii=False)))


class Installation:
    """The host copy and its storage folder, as HostFolder names them."""

    def __init__(self, platform, exe, scratch):
        self.dir = os.path.join(scratch, "host")
        self.exe = os.path.join(self.dir, platform.exe_name)
        self.store = os.path.join(scratch, "storage")
        self.storage_dir = platform.storage_dir(self.store)
        os.makedirs(self.dir)
        shutil.copy2(exe, self.exe)

    def record_path(self, slot):
        return os.path.join(self.store, slot + ".dpapi")


def describe_at_rest(platform, install, record):
    """A line on what the store keeps after the save."""
    kept = platform.at_rest(install, "agent")
    if platform.name == "windows":
        return "storage/agent.dpapi: %d sealed bytes (the record is %d bytes of plaintext)" % (len(kept), len(record))
    return "Secret Service item (slot agent): its secret is the record: %s" % (kept == record.encode())


def main():
    args = sys.argv[1:]
    linux = args[:1] == ["--linux"]
    exe, scratch = args[1:] if linux else args
    scratch = os.path.abspath(scratch)
    echo_exe = os.path.join(os.path.dirname(os.path.abspath(exe)), "e2e_echo.exe")
    platform = hostlib.LinuxPlatform() if linux else hostlib.WindowsPlatform(echo_exe)
    shutil.rmtree(scratch, ignore_errors=True)
    install = Installation(platform, exe, scratch)
    config = {"allowed_origins": [hostlib.ORIGIN], "storage_dir": install.storage_dir}
    with open(os.path.join(install.dir, "config.json"), "w") as f:
        json.dump(config, f)
    print("config.json: %s" % json.dumps(config))
    print("starting: %s %s (%s)\n" % (platform.exe_name, hostlib.ORIGIN,
                                      "with a private gnome-keyring" if linux else "under Wine"))

    record = hostlib.agent_record(label="Demo laptop")
    requests = [
        {"op": "status", "slot": "agent"},
        {"op": "save", "slot": "agent", "value": record},
        {"op": "load", "slot": "agent"},
        {"op": "status", "slot": "agent"},
        {"op": "delete", "slot": "agent"},
        {"op": "load", "slot": "agent"},
    ]
    platform.start()
    try:
        session = hostlib.Session(install.exe, platform=platform)
        ok = True
        for request in requests:
            show("->", request)
            response = session.request(request)
            show("<-", response)
            if request["op"] == "save" and response.get("ok"):
                print("   " + describe_at_rest(platform, install, record))
            if request["op"] == "load" and response.get("present"):
                same = response["value"] == record
                print("   loaded text identical to the saved text: %s" % same)
                ok = ok and same
            ok = ok and response.get("ok", False)
            print()
        status, rest, err = session.close()
    finally:
        platform.stop()
    print("standard input closed; host exit status %d" % status)
    if status != 0 or rest or err:
        ok = False
    print("demo %s" % ("passed" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

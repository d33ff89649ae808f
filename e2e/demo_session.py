#!/usr/bin/env python3
"""A short real session with the host, as a browser would run it.

Usage: demo_session.py HOST_EXE SCRATCH_DIR

Copies the executable into SCRATCH_DIR/host with a config.json that allows one
extension origin and names SCRATCH_DIR/storage as the storage folder, starts
the host under Wine with that origin as its first argument, keeps one pipe
open, and sends status, save, load, status, delete and load, printing each
request and response.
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


def main():
    exe, scratch = sys.argv[1], os.path.abspath(sys.argv[2])
    host_dir = os.path.join(scratch, "host")
    storage = os.path.join(scratch, "storage")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(host_dir)
    shutil.copyfile(exe, os.path.join(host_dir, "native-host.exe"))
    config = {"allowed_origins": [hostlib.ORIGIN], "storage_dir": hostlib.win_path(storage)}
    with open(os.path.join(host_dir, "config.json"), "w") as f:
        json.dump(config, f)
    print("config.json: %s" % json.dumps(config))
    print("starting: native-host.exe %s (under Wine)\n" % hostlib.ORIGIN)

    record = hostlib.agent_record(label="Demo laptop")
    requests = [
        {"op": "status", "slot": "agent"},
        {"op": "save", "slot": "agent", "value": record},
        {"op": "load", "slot": "agent"},
        {"op": "status", "slot": "agent"},
        {"op": "delete", "slot": "agent"},
        {"op": "load", "slot": "agent"},
    ]
    keeper = hostlib.WineKeeper(os.path.join(os.path.dirname(os.path.abspath(exe)), "e2e_echo.exe"))
    session = hostlib.Session(os.path.join(host_dir, "native-host.exe"))
    ok = True
    for request in requests:
        show("->", request)
        response = session.request(request)
        show("<-", response)
        if request["op"] == "save" and response.get("ok"):
            sealed = os.path.join(storage, "agent.dpapi")
            size = os.path.getsize(sealed)
            print("   storage/agent.dpapi: %d sealed bytes (the record is %d bytes of plaintext)" % (size, len(record)))
        if request["op"] == "load" and response.get("present"):
            same = response["value"] == record
            print("   loaded text identical to the saved text: %s" % same)
            ok = ok and same
        ok = ok and response.get("ok", False)
        print()
    status, rest, err = session.close()
    keeper.close()
    print("standard input closed; host exit status %d" % status)
    if status != 0 or rest or err:
        ok = False
    print("demo %s" % ("passed" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

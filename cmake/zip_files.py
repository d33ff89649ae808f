#!/usr/bin/env python3
"""Writes a zip archive whose bytes depend only on the files' names and bytes.

    zip_files.py OUT.zip EPOCH FILE...

Each FILE goes in under its own base name, in byte order of the names; every
entry carries the time EPOCH (seconds since 1970, UTC; zip keeps two-second
steps from 1980 on), Unix mode 0644 and no extra fields, compressed with
deflate at level 9. Two base names alike are refused, and OUT.zip is written
through a temporary file, so a failed run leaves no half archive behind.
"""

import os
import sys
import time
import zipfile

ENTRY_MODE = 0o100644  # a regular file, rw-r--r--
FIRST_ZIP_TIME = 315532800  # 1980-01-01T00:00:00Z, the earliest a zip entry holds


def write_zip(out, epoch, files):
    if epoch < FIRST_ZIP_TIME:
        raise ValueError("the entry time must be from 1980 on")
    by_name = {}
    for path in files:
        name = os.path.basename(path)
        if name in by_name:
            raise ValueError("two files named %s" % name)
        by_name[name] = path
    when = time.gmtime(epoch)[:6]
    partial = out + ".partial"
    try:
        with zipfile.ZipFile(partial, "w") as archive:
            for name in sorted(by_name, key=lambda n: n.encode()):
                entry = zipfile.ZipInfo(name, date_time=when)
                entry.create_system = 3  # Unix, so the mode below is read
                entry.external_attr = ENTRY_MODE << 16
                entry.compress_type = zipfile.ZIP_DEFLATED
                with open(by_name[name], "rb") as f:
                    archive.writestr(entry, f.read(), compresslevel=9)
        os.replace(partial, out)
    finally:
        if os.path.exists(partial):
            os.remove(partial)


def main(argv):
    if len(argv) < 4 or not argv[2].isdigit():
        sys.exit("usage: zip_files.py OUT.zip EPOCH FILE...")
    try:
        write_zip(argv[1], int(argv[2]), argv[3:])
    except (OSError, ValueError) as e:
        sys.exit("zip_files.py: %s" % e)


if __name__ == "__main__":
    main(sys.argv)

#!/usr/bin/env python3
"""Writes a gzip-compressed tar whose bytes depend only on the files' names,
bytes and whether each is executable.

    tar_files.py OUT.tar.gz EPOCH TOP FILE...

Each FILE goes in as TOP/<its base name>, after the folder TOP itself, in
byte order of the names; every entry carries the time EPOCH (seconds since
1970, UTC), owner and group 0 with no user or group name, and mode 0755 (the
folder and a file with any execute bit) or 0644 (any other file), whatever
the umask or checkout made of the file. The tar is POSIX ustar, which holds
all of that in its fixed headers (no extended headers, so nothing else, such
as access times, can slip in); it is compressed the way cmake/repack_tgz.py
compresses the client package (gzip level 9, no name, time 0). Two base
names alike are refused, and OUT.tar.gz is written through a temporary file,
so a failed run leaves no half archive behind.
"""

import io
import os
import stat
import sys
import tarfile

import repack_tgz

EXECUTABLE_MODE = 0o755  # the folder, the programs: rwxr-xr-x
FILE_MODE = 0o644  # the texts: rw-r--r--


def entry(name, kind, mode, epoch, size=0):
    info = tarfile.TarInfo(name)
    info.type, info.mode, info.mtime, info.size = kind, mode, epoch, size
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    return info


def write_tar(out, epoch, top, files):
    if not top or "/" in top or top in (".", ".."):
        raise ValueError("the top folder must be one plain name, not %r" % top)
    by_name = {}
    for path in files:
        name = os.path.basename(path)
        if name in by_name:
            raise ValueError("two files named %s" % name)
        by_name[name] = path
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        archive.addfile(entry(top + "/", tarfile.DIRTYPE, EXECUTABLE_MODE, epoch))
        for name in sorted(by_name, key=lambda n: n.encode()):
            with open(by_name[name], "rb") as f:
                data = f.read()
                executable = os.fstat(f.fileno()).st_mode & (stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
            mode = EXECUTABLE_MODE if executable else FILE_MODE
            archive.addfile(entry("%s/%s" % (top, name), tarfile.REGTYPE, mode, epoch, len(data)), io.BytesIO(data))
    repack_tgz.write_gzip(buffer.getvalue(), out)


def main(argv):
    if len(argv) < 5 or not argv[2].isdigit():
        sys.exit("usage: tar_files.py OUT.tar.gz EPOCH TOP FILE...")
    try:
        write_tar(argv[1], int(argv[2]), argv[3], argv[4:])
    except (OSError, ValueError, tarfile.TarError) as e:
        sys.exit("tar_files.py: %s" % e)


if __name__ == "__main__":
    main(sys.argv)

#!/usr/bin/env python3
"""Compresses an npm package tarball again, so that its bytes depend only on
the tar inside, not on the zlib of the Node.js that packed it.

    repack_tgz.py IN.tgz OUT.tgz

npm pack writes a tar whose entries already carry fixed times and the files'
own modes; only its gzip stream differs between builds of Node.js (each
bundles its own zlib). Here the tar is read whole, checked to be one, and
written again with gzip at level 9, with no file name and time 0 in the
header, by Python's zlib (Debian's zlib1g, which the build information
names). OUT.tgz is written through a temporary file, so a failed run leaves
none behind; IN.tgz and OUT.tgz may be the same file.
"""

import gzip
import io
import os
import sys
import tarfile

GZIP_LEVEL = 9


def repack(source, target):
    with gzip.open(source, "rb") as f:
        tar = f.read()
    with tarfile.open(fileobj=io.BytesIO(tar), mode="r:") as archive:
        if not archive.getmembers():
            raise ValueError("%s holds an empty tar" % source)
    write_gzip(tar, target)


def write_gzip(tar, target):
    """Writes the bytes tar to target as gzip, as described above: level 9,
    no name, time 0, through a temporary file. cmake/tar_files.py uses it
    too."""
    partial = target + ".partial"
    try:
        with open(partial, "wb") as raw:
            with gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=GZIP_LEVEL, mtime=0) as out:
                out.write(tar)
        os.replace(partial, target)
    finally:
        if os.path.exists(partial):
            os.remove(partial)


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: repack_tgz.py IN.tgz OUT.tgz")
    try:
        repack(argv[1], argv[2])
    except (OSError, EOFError, ValueError, tarfile.TarError) as e:
        sys.exit("repack_tgz.py: %s" % e)


if __name__ == "__main__":
    main(sys.argv)

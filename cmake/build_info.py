#!/usr/bin/env python3
"""Writes the release's build information: which commit it was made from and
the versions of the tools that made it, so that anyone can rebuild it with
the same ones and compare.

    build_info.py BUILD_DIR [--build BUILD_DIR]... OUT.json

The document holds the commit, the tag at that commit (or null), whether the
tree had uncommitted changes (scripts/release.sh refuses them unless told
otherwise), SOURCE_DATE_EPOCH and each tool's version as it reports it. It
names no path, host or time but the commit's, so it is reproducible too.
BUILD_DIR/release.json (written by CMake) says where the sources and the
compilers are; each further build (--build: the Linux programs') adds its
compiler as "c++ <platform>".
"""

import json
import os
import subprocess
import sys
import zlib


class BuildInfoError(Exception):
    pass


def _run(args, cwd=None):
    proc = subprocess.run(args, capture_output=True, text=True, cwd=cwd)
    if proc.returncode != 0:
        raise BuildInfoError("%s failed: %s" % (" ".join(args), proc.stderr.strip()))
    return proc.stdout.strip()


def source_state(source_dir):
    """(commit, tag or None, uncommitted changes or untracked files) of the
    checkout at source_dir."""
    git = ["git", "-C", source_dir]
    commit = _run([*git, "rev-parse", "--verify", "HEAD^{commit}"])
    tag = subprocess.run([*git, "describe", "--tags", "--exact-match", "HEAD"], capture_output=True, text=True)
    changed = _run([*git, "status", "--porcelain"])
    return commit, (tag.stdout.strip() if tag.returncode == 0 else None), bool(changed)


def first_line(args):
    return _run(args).splitlines()[0].strip()


def tool_versions(info):
    client = info["client_dir"]
    with open(os.path.join(client, "node_modules", "typescript", "package.json"), encoding="utf-8") as f:
        typescript = json.load(f)["version"]
    tools = {
        "cmake": first_line(["cmake", "--version"]),
        "ninja": first_line([info["make_program"], "--version"]),
        "c++": first_line([info["cxx_compiler"], "--version"]),
        "python3": first_line([sys.executable, "--version"]),
        "zlib": zlib.ZLIB_RUNTIME_VERSION,  # Python's: it compresses the zip and the client package
        "node": first_line(["node", "--version"]),
        "npm": first_line(["npm", "--version"]),
        "typescript": typescript,
    }
    if info.get("rc_compiler"):  # the Windows build's
        tools["windres"] = first_line([info["rc_compiler"], "--version"])
    return tools


def read_info(build_dir):
    with open(os.path.join(build_dir, "release.json"), encoding="utf-8") as f:
        return json.load(f)


def build_info(build_dir, more_builds=()):
    info = read_info(build_dir)
    commit, tag, changed = source_state(info["source_dir"])
    tools = tool_versions(info)
    for other in map(read_info, more_builds):
        tools["c++ %s" % other["platform"]] = first_line([other["cxx_compiler"], "--version"])
    return {
        "product": info["package_name"],
        "version": info["version"],
        "commit": commit,
        "tag": tag,
        "uncommitted_changes": changed,
        "source_date_epoch": int(os.environ.get("SOURCE_DATE_EPOCH", info["source_date_epoch"])),
        "tools": tools,
    }


def main(argv):
    usage = "usage: build_info.py BUILD_DIR [--build BUILD_DIR]... OUT.json"
    if len(argv) < 3 or len(argv) % 2 == 0 or argv[2:-1:2] != ["--build"] * (len(argv) // 2 - 1):
        sys.exit(usage)
    try:
        doc = build_info(argv[1], argv[3:-1:2])
    except (OSError, KeyError, ValueError, BuildInfoError) as e:
        sys.exit("build_info.py: %s" % e)
    with open(argv[-1], "w", encoding="utf-8", newline="\n") as f:
        json.dump(doc, f, indent=2, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main(sys.argv)

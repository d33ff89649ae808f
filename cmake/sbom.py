#!/usr/bin/env python3
"""Writes the release's bill of materials (SPDX 2.3, JSON) from a finished
Windows build.

    sbom.py BUILD_DIR OUT.spdx.json

What it names comes from what the build used, not from a list kept by hand:
  - compiled in: every file the linker took into native-host.exe or
    ostrel-install.exe (its link map: the startup objects and each archive
    member pulled in) and every header those programs' objects were compiled
    from (Ninja's dependency log), outside the source and build folders,
    traced to the Debian package that installed it;
  - build tools: the compiler driver, the C++ compiler proper, the assembler,
    the linker and the resource compiler, again by Debian package;
  - the project's two packages: the programs, at CMake's version, and the
    extension client, with what builds and packs it (the TypeScript compiler
    its lockfile pins, Node.js and npm).
A file outside the project that no Debian package owns is an error: the bill
would otherwise leave it out. BUILD_DIR/release.json (written by CMake)
says where the programs, their link maps, the compilers and the client are.

The document holds no path, no host name and no time but the commit's
(SOURCE_DATE_EPOCH, else release.json's), so it is reproducible too.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.parse

SPDX_ID_UNSAFE = re.compile(r"[^A-Za-z0-9.-]")
ARCHIVE_MEMBER = re.compile(r"^(\S.*?\.a)\((.+?)\)(?:\s|$)")


class SbomError(Exception):
    pass


def run(args, ok=(0,)):
    proc = subprocess.run(args, capture_output=True, text=True)
    if proc.returncode not in ok:
        raise SbomError("%s failed: %s" % (" ".join(args), proc.stderr.strip()))
    return proc.stdout


def linked_inputs(map_path):
    """The inputs a link map shows the linker used: (objects, archive members)
    where objects are the object files given directly and archive members are
    (archive, member) pairs, both as written in the map."""
    with open(map_path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    members, objects = set(), set()
    in_members = False
    for line in lines:
        if line.startswith("Archive member included"):
            in_members = True
        elif line.startswith(("Discarded input sections", "Allocating common symbols", "Memory Configuration")):
            in_members = False
        elif in_members:
            m = ARCHIVE_MEMBER.match(line)
            if m:
                members.add((m.group(1), m.group(2)))
        elif line.startswith("LOAD ") and not line.endswith(".a") and line != "LOAD dll stuff":
            objects.add(line[len("LOAD "):])
    if not objects:
        raise SbomError("%s holds no link map" % map_path)
    return objects, members


class Build:
    def __init__(self, build_dir):
        self.dir = os.path.abspath(build_dir)
        with open(os.path.join(self.dir, "release.json"), encoding="utf-8") as f:
            self.info = json.load(f)
        self.source = os.path.abspath(self.info["source_dir"])

    def is_project_file(self, path):
        if not os.path.isabs(path):
            return True
        path = os.path.normpath(path)
        return any(path == top or path.startswith(top + os.sep) for top in (self.dir, self.source))

    def member_object(self, archive, member):
        """The object file in the build folder that archive(member) was made
        from: CMake keeps a library libNAME.a's objects below CMakeFiles/NAME.dir."""
        name = os.path.basename(archive)
        if not (name.startswith("lib") and name.endswith(".a")):
            raise SbomError("unexpected project archive %s" % archive)
        top = os.path.join(self.dir, "CMakeFiles", name[3:-2] + ".dir")
        found = [os.path.join(d, member) for d, _, files in os.walk(top) if member in files]
        if len(found) != 1:
            raise SbomError("cannot tell which object %s(%s) came from" % (archive, member))
        return os.path.relpath(found[0], self.dir)

    def compiled_inputs(self):
        """System files linked in and the project's objects, over both programs."""
        system, project = set(), set()
        for program in self.info["programs"]:
            objects, members = linked_inputs(program["map"])
            for obj in objects:
                (project if self.is_project_file(obj) else system).add(obj)
            for archive, member in members:
                if self.is_project_file(archive):
                    project.add(self.member_object(archive, member))
                else:
                    system.add(archive)
        return system, project

    def headers(self, objects):
        """The files Ninja's dependency log records for the project's compiled
        objects. A resource script's object has none (its one header is
        covered by the others)."""
        compiled = sorted(o for o in objects if not o.endswith(".res"))
        out = run([self.info["make_program"], "-C", self.dir, "-t", "deps", *compiled])
        found, current = set(), None
        for line in out.splitlines():
            if not line.strip():
                current = None
            elif not line.startswith(" "):
                if "deps not found" in line:
                    raise SbomError("Ninja has no dependencies for %s" % line.split(":")[0])
                current = line
            elif current:
                found.add(line.strip())
        return {h for h in found if not self.is_project_file(h)}


def owners(paths):
    """Maps each path to the Debian packages that installed it; tries the
    path as written (normalised), then with its links resolved."""
    result = {}
    left = {path: [os.path.normpath(path), os.path.realpath(path)] for path in paths}
    for attempt in range(2):
        asked = {candidates[attempt]: path for path, candidates in left.items()}
        if not asked:
            break
        out = run(["dpkg-query", "-S", *sorted(asked)], ok=(0, 1))
        for line in out.splitlines():
            pkgs, _, owned = line.partition(": ")
            if owned in asked and not line.startswith("diversion by"):
                names = {p.strip().split(":")[0] for p in pkgs.split(",")}
                result.setdefault(asked[owned], set()).update(names)
        left = {path: c for path, c in left.items() if path not in result}
    if left:
        raise SbomError("no Debian package owns " + ", ".join(sorted(left)))
    return result


def installed(packages):
    fields = "${Package}\t${Version}\t${Architecture}\t${source:Package}\t${source:Version}\t${Status}\n"
    out = run(["dpkg-query", "-W", "-f", fields, *sorted(packages)])
    found = {}
    for line in out.splitlines():
        name, version, arch, source, source_version, status = line.split("\t")
        if status.endswith(" installed"):
            found[name] = {"version": version, "arch": arch, "source": source, "source_version": source_version}
    lost = sorted(set(packages) - set(found))
    if lost:
        raise SbomError("not installed: " + ", ".join(lost))
    return found


def build_tools(info):
    """The programs that made the executables, as absolute paths."""
    cxx, rc = (shutil.which(info[key]) or info[key] for key in ("cxx_compiler", "rc_compiler"))
    tools = {cxx, rc}
    for prog in ("cc1plus", "as", "ld"):
        path = run([cxx, "-print-prog-name=" + prog]).strip()
        path = shutil.which(path) or path
        if not os.path.isabs(path):
            raise SbomError("%s does not say where its %s is" % (cxx, prog))
        tools.add(path)
    return tools


def spdx_id(kind, name):
    return "SPDXRef-Package-%s-%s" % (kind, SPDX_ID_UNSAFE.sub("-", name))


def distro():
    try:
        with open("/etc/os-release", encoding="utf-8") as f:
            fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        return "debian-" + fields.get("VERSION_ID", "").strip('"')
    except OSError:
        return "debian"


def deb_package(name, meta, comment):
    purl = "pkg:deb/debian/%s@%s?arch=%s&distro=%s" % (
        urllib.parse.quote(name, safe=""), urllib.parse.quote(meta["version"], safe=""), meta["arch"], distro())
    return {
        "SPDXID": spdx_id("deb", name),
        "name": name,
        "versionInfo": meta["version"],
        "supplier": "Organization: Debian",
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": "NOASSERTION",
        "copyrightText": "NOASSERTION",
        "sourceInfo": "Debian source package %s %s" % (meta["source"] or name, meta["source_version"]),
        "comment": comment,
        "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl", "referenceLocator": purl}],
    }


def client_packages(info):
    """The extension client and the TypeScript compiler its lockfile pins."""
    with open(os.path.join(info["client_dir"], "package.json"), encoding="utf-8") as f:
        client = json.load(f)
    with open(os.path.join(info["client_dir"], "package-lock.json"), encoding="utf-8") as f:
        lock = json.load(f)
    typescript = lock["packages"]["node_modules/typescript"]["version"]

    def npm(name, version, supplier, comment):
        return {
            "SPDXID": spdx_id("npm", name.lstrip("@").replace("/", "-")),
            "name": name,
            "versionInfo": version,
            "supplier": supplier,
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "licenseConcluded": "NOASSERTION",
            "licenseDeclared": "NOASSERTION",
            "copyrightText": "NOASSERTION",
            "comment": comment,
            "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                              "referenceLocator": "pkg:npm/%s@%s" % (urllib.parse.quote(name, safe="/"), version)}],
        }

    # Node.js and npm make the package's tarball: what a rebuild needs the same of.
    node = run(["node", "--version"]).strip().lstrip("v")
    npm_version = run(["npm", "--version"]).strip()
    return (npm(client["name"], client["version"], "Organization: %s" % info["company"],
                "The extension client package; no runtime dependencies."),
            [npm("typescript", typescript, "NOASSERTION", "Compiles the extension client."),
             npm("npm", npm_version, "NOASSERTION", "Packs the extension client (npm pack)."),
             dict(npm("node", node, "NOASSERTION", "Node.js, which runs the TypeScript compiler and npm."),
                  SPDXID=spdx_id("generic", "nodejs"), name="nodejs",
                  externalRefs=[{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                                 "referenceLocator": "pkg:generic/nodejs@%s" % node}])])


def document(build):
    info = build.info
    system_inputs, project_objects = build.compiled_inputs()
    headers = build.headers(project_objects)
    tools = build_tools(info)
    owned = owners(system_inputs | headers | tools)
    meta = installed({p for names in owned.values() for p in names})

    linked, header_count, tool_names = {}, {}, {}
    for path, names in owned.items():
        for name in names:
            if path in system_inputs:
                linked.setdefault(name, set()).add(os.path.basename(path))
            if path in headers:
                header_count[name] = header_count.get(name, 0) + 1
            if path in tools:
                tool_names.setdefault(name, set()).add(os.path.basename(path))

    programs = " and ".join(os.path.basename(p["file"]) for p in info["programs"])
    product = {
        "SPDXID": spdx_id("project", info["package_name"]),
        "name": info["package_name"],
        "versionInfo": info["version"],
        "supplier": "Organization: %s" % info["company"],
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": "NOASSERTION",
        "copyrightText": info["copyright"],
        "primaryPackagePurpose": "APPLICATION",
        "comment": "%s: %s, statically linked." % (info["product_name"], programs),
    }
    client, client_tools = client_packages(info)
    packages = [product, client, *client_tools]
    relationships = [
        ("SPDXRef-DOCUMENT", "DESCRIBES", product["SPDXID"]),
        ("SPDXRef-DOCUMENT", "DESCRIBES", client["SPDXID"]),
        *[(tool["SPDXID"], "BUILD_TOOL_OF", client["SPDXID"]) for tool in client_tools],
    ]
    for name in sorted(meta):
        parts = []
        if name in linked:
            parts.append("Linked into %s: %s." % (programs, ", ".join(sorted(linked[name]))))
        if name in header_count:
            parts.append("Headers compiled in: %d." % header_count[name])
        if name in tool_names:
            parts.append("Build tool: %s." % ", ".join(sorted(tool_names[name])))
        package = deb_package(name, meta[name], " ".join(parts))
        packages.append(package)
        if name in linked or name in header_count:
            relationships.append((product["SPDXID"], "STATIC_LINK", package["SPDXID"]))
        if name in tool_names:
            relationships.append((package["SPDXID"], "BUILD_TOOL_OF", product["SPDXID"]))

    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", info["source_date_epoch"]))
    name = "%s-%s" % (info["package_name"], info["version"])
    doc = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": name,
        "documentNamespace": "",
        "creationInfo": {
            "created": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)),
            "creators": ["Organization: %s" % info["company"], "Tool: ostrel-sbom"],
        },
        "packages": sorted(packages, key=lambda p: p["SPDXID"]),
        "relationships": [
            {"spdxElementId": a, "relationshipType": kind, "relatedSpdxElement": b}
            for a, kind, b in sorted(set(relationships))
        ],
    }
    # Unique for each distinct content, and the same for the same content.
    digest = hashlib.sha256(json.dumps(doc, sort_keys=True).encode()).hexdigest()
    doc["documentNamespace"] = "https://spdx.org/spdxdocs/%s-%s" % (name, digest[:32])
    return doc


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: sbom.py BUILD_DIR OUT.spdx.json")
    try:
        doc = document(Build(argv[1]))
    except (OSError, KeyError, ValueError, SbomError) as e:
        sys.exit("sbom.py: %s" % e)
    with open(argv[2], "w", encoding="utf-8", newline="\n") as f:
        json.dump(doc, f, indent=2, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main(sys.argv)

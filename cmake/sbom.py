#!/usr/bin/env python3
"""Writes the release's bill of materials from finished builds of the
programs (the Windows build, and the Linux build beside it), as SPDX 2.3 and
as CycloneDX 1.5 (both JSON), with the same content.

    sbom.py BUILD_DIR OUT_DIR [--build BUILD_DIR]... [SHIPPED_FILE...]

writes OUT_DIR/<name>.spdx.json and OUT_DIR/<name>.cdx.json (the names the
first build's release.json gives). The first build's programs are the
document's main package; each --build adds its programs as one more package
(ostrel-native-host-linux-x86_64 for the Linux build).

What it names comes from what the builds used, not from a list kept by hand:
  - compiled in: every file the linker took into a build's two programs (its
    link map: the startup objects and each archive member pulled in) and
    every header those programs' objects were compiled from (Ninja's
    dependency log), outside the source and build folders, traced to the
    Debian package that installed it; the shared libraries the link map
    loads (glibc, for the Linux programs) are named as linked dynamically;
  - build tools: the compiler driver, the C++ compiler proper, the assembler,
    the linker and the resource compiler (Windows), again by Debian package;
  - the project's packages: the programs of each build, at CMake's version,
    and the extension client, with what builds and packs it (the TypeScript
    compiler its lockfile pins, Node.js and npm).
A file outside the project that no Debian package owns is an error: the bill
would otherwise leave it out. BUILD_DIR/release.json (written by CMake)
says where the programs, their link maps, the compilers and the client are.

Each package carries what scanners match on: a supplier, a purl (Debian
packages with their distribution and source package, the programs and the
client their own), licences and the commit the release was built from.
Licences come from the packages' own records: the client's package.json and
lockfile, the installed npm and Node.js, and each Debian package's copyright
file (machine-readable ones name every licence; the parts the programs link
in have theirs from cmake/notices.py). What no record names stays
NOASSERTION. Each SHIPPED_FILE, and each file inside a shipped zip or a
build's tarball, is listed with its SHA-1 and SHA-256.

The documents hold no path, no host name and no time but the commit's
(SOURCE_DATE_EPOCH, else release.json's), so they are reproducible too.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import time
import urllib.parse
import uuid
import zipfile

import build_info
import notices

SPDX_ID_UNSAFE = re.compile(r"[^A-Za-z0-9.-]")
ARCHIVE_MEMBER = re.compile(r"^(\S.*?\.a)\((.+?)\)(?:\s|$)")
SHARED_NAME = re.compile(r"\.so(?:\.\d+)*$")
ELF_MAGIC = b"\x7fELF"


class SbomError(Exception):
    pass


def run(args, ok=(0,)):
    proc = subprocess.run(args, capture_output=True, text=True)
    if proc.returncode not in ok:
        raise SbomError("%s failed: %s" % (" ".join(args), proc.stderr.strip()))
    return proc.stdout


def is_shared_object(path):
    """Whether a file the linker loaded is a shared library (an ELF file; a
    libNAME.so that is a linker script only names the files it loads next)."""
    try:
        with open(path, "rb") as f:
            return f.read(len(ELF_MAGIC)) == ELF_MAGIC
    except OSError:
        raise SbomError("the link map names %s, which is not there" % path)


def linked_inputs(map_path):
    """The inputs a link map shows the linker used: (objects, archive members,
    shared libraries) where objects are the object files given directly,
    archive members are (archive, member) pairs, both as written in the map,
    and shared libraries the ones it loaded."""
    with open(map_path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    members, objects, shared = set(), set(), set()
    in_members = False
    for line in lines:
        if line.startswith("Archive member included"):
            in_members = True
        elif line.startswith(("Discarded input sections", "Allocating common symbols", "Memory Configuration",
                              "Merging program properties")):
            in_members = False
        elif in_members:
            m = ARCHIVE_MEMBER.match(line)
            if m:
                members.add((m.group(1), m.group(2)))
        elif line.startswith("LOAD ") and not line.endswith(".a") and line != "LOAD dll stuff":
            path = line[len("LOAD "):]
            if not SHARED_NAME.search(path):
                objects.add(path)
            elif is_shared_object(path):
                shared.add(os.path.normpath(path))
    if not objects:
        raise SbomError("%s holds no link map" % map_path)
    return objects, members, shared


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
        """System files linked in, the project's objects and the shared
        libraries linked against, over both programs."""
        system, project, shared = set(), set(), set()
        for program in self.info["programs"]:
            objects, members, loaded = linked_inputs(program["map"])
            shared |= loaded
            for obj in objects:
                (project if self.is_project_file(obj) else system).add(obj)
            for archive, member in members:
                if self.is_project_file(archive):
                    project.add(self.member_object(archive, member))
                else:
                    system.add(archive)
        return system, project, shared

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
    fields = "${Package}\t${Version}\t${Architecture}\t${source:Package}\t${source:Version}\t${Maintainer}\t${Status}\n"
    out = run(["dpkg-query", "-W", "-f", fields, *sorted(packages)])
    found = {}
    for line in out.splitlines():
        name, version, arch, source, source_version, maintainer, status = line.split("\t")
        if status.endswith(" installed"):
            found[name] = {"version": version, "arch": arch, "source": source or name,
                           "source_version": source_version or version, "maintainer": maintainer}
    lost = sorted(set(packages) - set(found))
    if lost:
        raise SbomError("not installed: " + ", ".join(lost))
    return found


def build_tools(info):
    """The programs that made the executables, as absolute paths: each as
    the compiler names it and, when that is a link (the native /usr/bin/ld),
    the file it leads to, so both packages are named."""
    cxx = shutil.which(info["cxx_compiler"]) or info["cxx_compiler"]
    tools = {cxx}
    if info.get("rc_compiler"):
        tools.add(shutil.which(info["rc_compiler"]) or info["rc_compiler"])
    for prog in ("cc1plus", "as", "ld"):
        path = run([cxx, "-print-prog-name=" + prog]).strip()
        path = shutil.which(path) or path
        if not os.path.isabs(path):
            raise SbomError("%s does not say where its %s is" % (cxx, prog))
        tools.add(path)
    return tools | {os.path.realpath(t) for t in tools}


# --- licences ----------------------------------------------------------------

# Short names of machine-readable Debian copyright files that are not SPDX
# identifiers as written.
DEBIAN_LICENSE_NAMES = {
    "expat": "MIT", "bsd-2-clause": "BSD-2-Clause", "bsd-3-clause": "BSD-3-Clause", "isc": "ISC",
    "zpl-2.1": "ZPL-2.1", "apache-2.0": "Apache-2.0", "mit": "MIT", "zlib": "Zlib",
    "gpl-2": "GPL-2.0-only", "gpl-2+": "GPL-2.0-or-later", "gpl-3": "GPL-3.0-only", "gpl-3+": "GPL-3.0-or-later",
    "lgpl-2": "LGPL-2.0-only", "lgpl-2+": "LGPL-2.0-or-later", "lgpl-2.1": "LGPL-2.1-only",
    "lgpl-2.1+": "LGPL-2.1-or-later", "lgpl-3+": "LGPL-3.0-or-later",
}
LICENSE_REF_UNSAFE = re.compile(r"[^A-Za-z0-9.-]+")


class Licenses:
    """Turns the licence names of the packages' records into SPDX
    expressions and keeps the text of each LicenseRef- it makes."""

    def __init__(self):
        self.refs = {}  # LicenseRef-x: (name as written, text)

    def identifier(self, name, text=None):
        spdx = DEBIAN_LICENSE_NAMES.get(name.lower())
        if spdx:
            return spdx
        ref = "LicenseRef-" + LICENSE_REF_UNSAFE.sub("-", name).strip("-")
        if ref not in self.refs or (text and not self.refs[ref][1]):
            self.refs[ref] = (name, text)
        return ref

    def expression(self, names):
        return " AND ".join(sorted(set(names))) if names else "NOASSERTION"

    def from_debian(self, package):
        """The licences a Debian package's copyright file names, or
        NOASSERTION when the file is not machine-readable."""
        try:
            with open(notices.copyright_file(package), encoding="utf-8") as f:
                text = f.read()
        except OSError:
            return "NOASSERTION"
        if not text.startswith("Format:"):
            return "NOASSERTION"
        paragraphs = notices.dep5_paragraphs(text)
        texts = {f[0][1][0]: "\n".join(line.strip() for line in f[0][1][1:])
                 for f in paragraphs if f[0][0] == "License" and f[0][1]}
        names = set()
        for fields in paragraphs:
            for field, value in fields:
                if field == "License" and value:
                    for name in re.split(r"\s+(?:and|or)\s+", value[0].strip("()")):
                        names.add(self.identifier(name, texts.get(name)))
        return self.expression(names)

    def extracted(self):
        return [{"licenseId": ref, "name": name,
                 "extractedText": text or "The Debian package's copyright file names this licence."}
                for ref, (name, text) in sorted(self.refs.items())]


def linked_licenses(package):
    """The licences of the components of a Debian package that the programs
    link in (cmake/notices.py), or None."""
    found = [c.license for c in notices.COMPONENTS if os.path.realpath(notices.copyright_file(c.package)) ==
             os.path.realpath(notices.copyright_file(package))]
    if len(found) < 2:
        return found[0] if found else None
    return " AND ".join("(%s)" % e if " WITH " in e or " AND " in e else e for e in found)


def node_license():
    """Node.js's licence as its copyright file states it: MIT, with the
    licences of what it bundles after it."""
    try:
        with open(notices.copyright_file("nodejs"), encoding="utf-8") as f:
            head = f.read(2000)
    except OSError:
        return "NOASSERTION"
    mit = head.startswith("Node.js is licensed for use as follows") and "Permission is hereby granted" in head
    return "MIT" if mit else "NOASSERTION"


# --- packages ---------------------------------------------------------------

def spdx_id(kind, name):
    return "SPDXRef-Package-%s-%s" % (kind, SPDX_ID_UNSAFE.sub("-", name))


def distro():
    try:
        with open("/etc/os-release", encoding="utf-8") as f:
            fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        return "debian-" + fields.get("VERSION_ID", "").strip('"')
    except OSError:
        return "debian"


def quoted(text):
    return urllib.parse.quote(text, safe="")


def purl_ref(purl):
    return {"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl", "referenceLocator": purl}


def supplier_of(maintainer):
    """A dpkg Maintainer field ("Name <address>") as an SPDX supplier."""
    name = maintainer.split("<")[0].strip()
    return "Organization: %s" % name if name else "NOASSERTION"


def deb_package(name, meta, comment, licenses):
    source = "%s@%s" % (meta["source"], meta["source_version"])
    purl = "pkg:deb/debian/%s@%s?arch=%s&distro=%s&upstream=%s" % (
        quoted(name), quoted(meta["version"]), meta["arch"], distro(), quoted(source))
    declared = licenses.from_debian(name)
    return {
        "SPDXID": spdx_id("deb", name),
        "name": name,
        "versionInfo": meta["version"],
        "supplier": "Organization: Debian",
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "licenseConcluded": linked_licenses(name) or declared,
        "licenseDeclared": declared,
        "copyrightText": "NOASSERTION",
        "sourceInfo": "Debian source package %s %s" % (meta["source"], meta["source_version"]),
        "comment": comment,
        "externalRefs": [purl_ref(purl)],
    }


def npm_author(manifest):
    author = manifest.get("author")
    name = author.get("name") if isinstance(author, dict) else (author or "").split("<")[0].strip()
    return "Organization: %s" % name if name else "NOASSERTION"


def client_packages(info):
    """The extension client, and what builds and packs it: the TypeScript
    compiler its lockfile pins, npm and Node.js."""
    client_dir = info["client_dir"]
    with open(os.path.join(client_dir, "package.json"), encoding="utf-8") as f:
        client = json.load(f)
    with open(os.path.join(client_dir, "package-lock.json"), encoding="utf-8") as f:
        locked = json.load(f)["packages"]["node_modules/typescript"]
    with open(os.path.join(client_dir, "node_modules", "typescript", "package.json"), encoding="utf-8") as f:
        typescript = json.load(f)
    if typescript["version"] != locked["version"]:
        raise SbomError("node_modules holds typescript %s, the lockfile %s (bash scripts/setup.sh)"
                        % (typescript["version"], locked["version"]))
    npm_version = run(["npm", "--version"]).strip()
    try:
        with open(os.path.join(run(["npm", "root", "--global"]).strip(), "npm", "package.json"),
                  encoding="utf-8") as f:
            npm_manifest = json.load(f)
    except OSError:
        npm_manifest = {}
    node = run(["node", "--version"]).strip().lstrip("v")
    # Asked of Node.js itself, so a wrapper on PATH is seen through.
    node_owner = owners([run(["node", "-p", "process.execPath"]).strip()]).popitem()[1]
    node_supplier = supplier_of(installed(node_owner).popitem()[1]["maintainer"])

    def npm(name, version, supplier, license, comment, purl=None):
        purl = purl or "pkg:npm/%s@%s" % (urllib.parse.quote(name, safe="/"), version)
        return {
            "SPDXID": spdx_id("npm", name.lstrip("@").replace("/", "-")),
            "name": name,
            "versionInfo": version,
            "supplier": supplier,
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "licenseConcluded": license,
            "licenseDeclared": license,
            "copyrightText": "NOASSERTION",
            "comment": comment,
            "externalRefs": [purl_ref(purl)],
        }

    return (npm(client["name"], client["version"], "Organization: %s" % info["company"],
                client.get("license", "NOASSERTION"), "The extension client package; no runtime dependencies."),
            [npm("typescript", locked["version"], npm_author(typescript), locked.get("license", "NOASSERTION"),
                 "Compiles the extension client."),
             npm("npm", npm_version, npm_author(npm_manifest), npm_manifest.get("license", "NOASSERTION"),
                 "Packs the extension client (npm pack)."),
             dict(npm("nodejs", node, node_supplier, node_license(),
                      "Node.js, which runs the TypeScript compiler and npm.", "pkg:generic/nodejs@%s" % node),
                  SPDXID=spdx_id("generic", "nodejs"))])


# A platform's package, as release.json names it: the CPE's target software
# and hardware, so a scanner tells the Linux programs from the Windows ones.
CPE_TARGETS = {"linux-x86_64": ("linux", "x86_64")}


def product_name(info):
    """The package a build's programs make: the Windows build's is the
    product's own name, another platform's adds the platform."""
    platform = info.get("platform")
    return "%s-%s" % (info["package_name"], platform) if platform else info["package_name"]


def product_refs(info):
    name, version = info["package_name"], info["version"]
    vendor = info["company"].lower()
    target_sw, target_hw = CPE_TARGETS.get(info.get("platform"), ("*", "*"))
    return [purl_ref("pkg:generic/%s@%s" % (quoted(product_name(info)), quoted(version))),
            {"referenceCategory": "SECURITY", "referenceType": "cpe23Type",
             "referenceLocator": "cpe:2.3:a:%s:%s:%s:*:*:*:*:%s:%s:*" % (
                 vendor, name.replace("-", "_"), version, target_sw, target_hw)}]


# --- shipped files ------------------------------------------------------------

def digests(data):
    return {"SHA1": hashlib.sha1(data).hexdigest(), "SHA256": hashlib.sha256(data).hexdigest()}


def shipped_files(paths, tarballs=()):
    """(name, digests) of each shipped file and of each file inside a shipped
    zip ("ZIP/NAME") or one of the tarballs named ("TARBALL/FOLDER/NAME"), by
    name."""
    found = []
    for path in paths:
        name = os.path.basename(path)
        with open(path, "rb") as f:
            found.append((name, digests(f.read())))
        if name.endswith(".zip"):
            with zipfile.ZipFile(path) as archive:
                for entry in archive.infolist():
                    found.append(("%s/%s" % (name, entry.filename), digests(archive.read(entry))))
        elif name in tarballs:
            with tarfile.open(path, "r:gz") as archive:
                for entry in archive.getmembers():
                    if entry.isfile():
                        data = archive.extractfile(entry).read()
                        found.append(("%s/%s" % (name, entry.name), digests(data)))
    return sorted(found)


def package_file(info):
    """The base name of the archive a build's programs ship in."""
    return os.path.basename(info.get("zip") or info["tarball"])


# --- the documents -----------------------------------------------------------

def product_package(build, files, commit, tag, changed):
    """The package of one build's programs, with the checksums of the archive
    they ship in when it is among the files."""
    info = build.info
    programs = " and ".join(os.path.basename(p["file"]) for p in info["programs"])
    linking = "statically linked" if info.get("zip") else \
        "with the C++ runtime linked in and the C library linked dynamically"
    product = {
        "SPDXID": spdx_id("project", product_name(info)),
        "name": product_name(info),
        "versionInfo": info["version"],
        "supplier": "Organization: %s" % info["company"],
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "licenseConcluded": info["license"],
        "licenseDeclared": info["license"],
        "copyrightText": info["copyright"],
        "primaryPackagePurpose": "APPLICATION",
        "sourceInfo": "Built from commit %s%s%s." % (
            commit, " (tag %s)" % tag if tag else "", " with uncommitted changes" if changed else ""),
        "comment": "%s: %s, %s." % (info["product_name"], programs, linking),
        "externalRefs": product_refs(info),
    }
    archive_digests = dict(files).get(package_file(info))
    if archive_digests:
        product["packageFileName"] = package_file(info)
        product["checksums"] = [{"algorithm": a, "checksumValue": v} for a, v in sorted(archive_digests.items())]
    return product


def gather(builds, shipped):
    """Everything both documents say: (product, packages, relationships,
    files, licenses). The first build's programs are the product; packages
    lists it first, then the client and its tools, then each further
    build's programs, then the Debian packages."""
    info = builds[0].info
    commit, tag, changed = build_info.source_state(builds[0].source)
    files = shipped_files(shipped, {os.path.basename(b.info["tarball"]) for b in builds if "tarball" in b.info})
    products = [product_package(build, files, commit, tag, changed) for build in builds]
    product = products[0]

    # Per Debian package: what each build's programs take from it.
    linked, header_count, tool_names, shared_names = {}, {}, {}, {}
    for build, program_package in zip(builds, products):
        system_inputs, project_objects, shared = build.compiled_inputs()
        headers = build.headers(project_objects)
        tools = build_tools(build.info)
        programs = " and ".join(os.path.basename(p["file"]) for p in build.info["programs"])
        for path, names in owners(system_inputs | headers | tools | shared).items():
            for name in names:
                uses = (program_package["SPDXID"], programs)
                if path in system_inputs:
                    linked.setdefault(name, {}).setdefault(uses, set()).add(os.path.basename(path))
                if path in headers:
                    header_count.setdefault(name, {}).setdefault(uses, 0)
                    header_count[name][uses] += 1
                if path in tools:
                    tool_names.setdefault(name, {}).setdefault(uses, set()).add(os.path.basename(path))
                if path in shared:
                    shared_names.setdefault(name, {}).setdefault(uses, set()).add(os.path.basename(path))
    meta = installed(set(linked) | set(header_count) | set(tool_names) | set(shared_names))

    licenses = Licenses()
    client, client_tools = client_packages(info)
    tgz = [(n, d) for n, d in files if n.startswith("ostrel-extension-client-") and n.endswith(".tgz")
           and "/" not in n]
    if tgz:
        client["packageFileName"] = tgz[0][0]
        client["checksums"] = [{"algorithm": a, "checksumValue": v} for a, v in sorted(tgz[0][1].items())]
    packages = [product, client, *client_tools, *products[1:]]
    relationships = [
        *[("SPDXRef-DOCUMENT", "DESCRIBES", p["SPDXID"]) for p in products[:1] + [client] + products[1:]],
        *[(tool["SPDXID"], "BUILD_TOOL_OF", client["SPDXID"]) for tool in client_tools],
    ]
    for name in sorted(meta):
        parts = []
        for (_, programs), found in sorted(linked.get(name, {}).items()):
            parts.append("Linked into %s: %s." % (programs, ", ".join(sorted(found))))
        for (_, programs), count in sorted(header_count.get(name, {}).items()):
            parts.append("Headers compiled in%s: %d." % ("" if len(builds) == 1 else " (%s)" % programs, count))
        for (_, programs), found in sorted(shared_names.get(name, {}).items()):
            parts.append("Linked dynamically by %s: %s." % (programs, ", ".join(sorted(found))))
        for (_, programs), found in sorted(tool_names.get(name, {}).items()):
            parts.append("Build tool%s: %s." % ("" if len(builds) == 1 else " (%s)" % programs,
                                                ", ".join(sorted(found))))
        package = deb_package(name, meta[name], " ".join(parts), licenses)
        packages.append(package)
        for owner, _ in set(linked.get(name, {})) | set(header_count.get(name, {})):
            relationships.append((owner, "STATIC_LINK", package["SPDXID"]))
        for owner, _ in shared_names.get(name, {}):
            relationships.append((owner, "DYNAMIC_LINK", package["SPDXID"]))
        for owner, _ in tool_names.get(name, {}):
            relationships.append((package["SPDXID"], "BUILD_TOOL_OF", owner))
    for package in packages:
        for field in ("licenseConcluded", "licenseDeclared"):
            for ref in re.findall(r"LicenseRef-[A-Za-z0-9.-]+", package[field]):
                if ref not in licenses.refs:
                    licenses.identifier(ref[len("LicenseRef-"):])
    return product, packages, relationships, files, licenses


def file_id(name):
    return "SPDXRef-File-" + SPDX_ID_UNSAFE.sub("-", name)


def spdx_document(info, product, packages, relationships, files, licenses, epoch):
    relationships = list(relationships)
    spdx_files = []
    # A file belongs to the package that ships in it (the zip, a tarball, the
    # client's package), and otherwise to the product.
    by_archive = {p["packageFileName"]: p["SPDXID"] for p in packages if p.get("packageFileName")}
    for name, sums in files:
        spdx_files.append({
            "SPDXID": file_id(name),
            "fileName": "./" + name,
            "checksums": [{"algorithm": a, "checksumValue": v} for a, v in sorted(sums.items())],
            "licenseConcluded": "NOASSERTION",
            "copyrightText": "NOASSERTION",
        })
        owner = by_archive.get(name.split("/")[0], product["SPDXID"])
        relationships.append((owner, "CONTAINS", file_id(name)))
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
    if spdx_files:
        doc["files"] = spdx_files
    if licenses.refs:
        doc["hasExtractedLicensingInfos"] = licenses.extracted()
    # Unique for each distinct content, and the same for the same content.
    digest = hashlib.sha256(json.dumps(doc, sort_keys=True).encode()).hexdigest()
    doc["documentNamespace"] = "https://spdx.org/spdxdocs/%s-%s" % (name, digest[:32])
    return doc


CDX_HASHES = {"SHA1": "SHA-1", "SHA256": "SHA-256"}


def cdx_licenses(expression):
    return [] if expression in ("NOASSERTION", "NONE") else [{"expression": expression}]


def cdx_component(package, kind):
    component = {
        "type": kind,
        "bom-ref": package["SPDXID"],
        "name": package["name"],
        "version": package["versionInfo"],
    }
    if package["supplier"].startswith("Organization: "):
        component["supplier"] = {"name": package["supplier"][len("Organization: "):]}
    licenses = cdx_licenses(package["licenseConcluded"])
    if licenses:
        component["licenses"] = licenses
    for ref in package.get("externalRefs", []):
        if ref["referenceType"] == "purl":
            component["purl"] = ref["referenceLocator"]
        elif ref["referenceType"] == "cpe23Type":
            component["cpe"] = ref["referenceLocator"]
    if package.get("checksums"):
        component["hashes"] = [{"alg": CDX_HASHES[c["algorithm"]], "content": c["checksumValue"]}
                               for c in package["checksums"]]
    if package.get("copyrightText", "NOASSERTION") != "NOASSERTION":
        component["copyright"] = package["copyrightText"]
    if package.get("comment"):
        component["description"] = package["comment"]
    return component


def cyclonedx_document(info, product, packages, relationships, files, licenses, epoch):
    main = cdx_component(product, "application")
    commit = re.match(r"Built from commit ([0-9a-f]+)", product["sourceInfo"]).group(1)
    main["properties"] = [{"name": "ostrel:commit", "value": commit},
                          {"name": "ostrel:source", "value": product["sourceInfo"]}]
    linked_in = {b for a, kind, b in relationships if kind in ("STATIC_LINK", "DYNAMIC_LINK")}
    programs = {p["SPDXID"] for p in packages if p.get("primaryPackagePurpose") == "APPLICATION"}
    components = []
    for package in sorted(packages[1:], key=lambda p: p["SPDXID"]):
        # What the programs link in, and the client, are libraries; another
        # build's programs and the tools that built them are applications.
        kind = "library" if package is packages[1] or package["SPDXID"] in linked_in else "application"
        component = cdx_component(package, kind)
        if package.get("sourceInfo"):
            component["properties"] = [{"name": "ostrel:debian-source", "value": package["sourceInfo"]}]
        components.append(component)
    for name, sums in files:
        components.append({
            "type": "file",
            "bom-ref": file_id(name),
            "name": name,
            "hashes": [{"alg": CDX_HASHES[a], "content": v} for a, v in sorted(sums.items())],
        })
    depends = {}
    for a, kind, b in relationships:
        if kind in ("STATIC_LINK", "DYNAMIC_LINK"):
            depends.setdefault(a, set()).add(b)
    scope_tools = {a for a, kind, _ in relationships if kind == "BUILD_TOOL_OF"}
    shipped = set().union(*(depends.get(ref, set()) for ref in programs))
    for component in components:
        if component["bom-ref"] in scope_tools and component["bom-ref"] not in shipped:
            component["scope"] = "excluded"  # used to build, not shipped
    doc = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        "serialNumber": "",
        "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)),
            "tools": {"components": [{"type": "application", "name": "ostrel-sbom"}]},
            "component": main,
            "supplier": {"name": info["company"]},
        },
        "components": components,
        "dependencies": [{"ref": ref, "dependsOn": sorted(on)} for ref, on in sorted(depends.items())],
    }
    digest = hashlib.sha256(json.dumps(doc, sort_keys=True).encode()).digest()
    doc["serialNumber"] = "urn:uuid:%s" % uuid.UUID(bytes=digest[:16], version=4)
    return doc


def write_json(path, doc):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        json.dump(doc, f, indent=2, sort_keys=True)
        f.write("\n")


def main(argv):
    usage = "usage: sbom.py BUILD_DIR OUT_DIR [--build BUILD_DIR]... [SHIPPED_FILE...]"
    if len(argv) < 3:
        sys.exit(usage)
    build_dirs, rest = [argv[1]], argv[3:]
    while rest[:1] == ["--build"]:
        if len(rest) < 2:
            sys.exit(usage)
        build_dirs.append(rest[1])
        rest = rest[2:]
    try:
        builds = [Build(d) for d in build_dirs]
        info = builds[0].info
        shipped = [p for p in rest if not p.endswith((".spdx.json", ".cdx.json"))]
        gathered = gather(builds, shipped)
        epoch = int(os.environ.get("SOURCE_DATE_EPOCH", info["source_date_epoch"]))
        spdx = spdx_document(info, *gathered, epoch)
        cyclonedx = cyclonedx_document(info, *gathered, epoch)
    except (OSError, KeyError, ValueError, SbomError, build_info.BuildInfoError, zipfile.BadZipFile) as e:
        sys.exit("sbom.py: %s" % e)
    write_json(os.path.join(argv[2], info["sbom_name"]), spdx)
    write_json(os.path.join(argv[2], info["cyclonedx_name"]), cyclonedx)


if __name__ == "__main__":
    main(sys.argv)

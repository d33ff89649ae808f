"""Shared helpers of the release tests: the build's paths from CTest's
environment, a reader of a Windows program's version resource, a throwaway
certificate authority, and Debian package look-ups."""

import os
import struct
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "e2e"))
import hostlib  # noqa: E402,F401  (re-exported for the tests)

BUILD = os.environ.get("OSTREL_BUILD_DIR", os.path.join(ROOT, "build/windows"))
VERSION = os.environ.get("OSTREL_VERSION", "")
HOST_EXE = os.environ.get("OSTREL_HOST_EXE", os.path.join(BUILD, "native-host.exe"))
INSTALLER_EXE = os.environ.get("OSTREL_INSTALLER_EXE", os.path.join(BUILD, "ostrel-install.exe"))
ECHO_EXE = os.environ.get("OSTREL_ECHO_EXE", os.path.join(BUILD, "e2e_echo.exe"))
ZIP = os.environ.get("OSTREL_ZIP", os.path.join(BUILD, "ostrel-native-host-%s-win64.zip" % VERSION))
CXX = os.environ.get("OSTREL_CXX", "x86_64-w64-mingw32-g++-posix")
RC = os.environ.get("OSTREL_RC", "x86_64-w64-mingw32-windres")
PS1 = os.path.join(ROOT, "packaging", "install-native.ps1")

RT_VERSION = 16
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD


# --- the version resource ----------------------------------------------------

def _resource_section(image):
    """The bytes of the resource directory and the RVA they start at."""
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    (magic,) = struct.unpack_from("<H", image, optional)
    directories = optional + (112 if magic == 0x20B else 96)
    rva, size = struct.unpack_from("<II", image, directories + 2 * 8)
    if not size:
        raise ValueError("no resources")
    table = optional + optional_size
    for i in range(sections):
        vsize, vaddr, raw_size, raw_at = struct.unpack_from("<IIII", image, table + 40 * i + 8)
        if vaddr <= rva < vaddr + max(vsize, raw_size):
            return image[raw_at:raw_at + raw_size], vaddr
    raise ValueError("the resource directory is in no section")


def _first_entry(section, at, wanted_id=None):
    """The offset (in the section) that a resource directory's entry points to:
    the entry with ID wanted_id, or the first one."""
    named, ids = struct.unpack_from("<12xHH", section, at)
    for i in range(named + ids):
        name, target = struct.unpack_from("<II", section, at + 16 + 8 * i)
        if wanted_id is None or name == wanted_id:
            return target & 0x7FFFFFFF
    raise ValueError("no resource of type %s" % wanted_id)


def _blocks(data, at, end):
    """The VS_VERSIONINFO-style blocks from at to end: (key, value bytes,
    value length as written, children)."""
    found = []
    while at + 6 <= end:
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        if length == 0:
            break
        key_end = at + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        value_bytes = value_length * 2 if kind == 1 else value_length
        value = data[value_at:value_at + value_bytes]
        children_at = (value_at + value_bytes + 3) & ~3
        found.append((key, value, _blocks(data, children_at, at + length)))
        at = (at + length + 3) & ~3
    return found


def version_resource(exe):
    """A program's version resource: {"FileVersion": (a, b, c, d),
    "ProductVersion": (a, b, c, d), "strings": {name: text}}."""
    with open(exe, "rb") as f:
        image = f.read()
    section, base = _resource_section(image)
    names = _first_entry(section, 0, RT_VERSION)
    languages = _first_entry(section, names)
    data_entry = _first_entry(section, languages)
    data_rva, size = struct.unpack_from("<II", section, data_entry)
    data = section[data_rva - base:data_rva - base + size]
    ((key, fixed, children),) = _blocks(data, 0, len(data))
    if key != "VS_VERSION_INFO":
        raise ValueError("the version resource starts with %r" % key)
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != FIXED_FILE_INFO_SIGNATURE:
        raise ValueError("no fixed file information")
    strings = {}
    for block_key, _, tables in children:
        if block_key == "StringFileInfo":
            for _, _, entries in tables:
                for name, value, _ in entries:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    split = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)  # noqa: E731
    return {"FileVersion": split(file_ms, file_ls), "ProductVersion": split(product_ms, product_ls),
            "strings": strings}


# --- a throwaway certificate authority ---------------------------------------

def _openssl(*args, env=None):
    subprocess.run(["openssl", *args], check=True, capture_output=True, env=env)


def make_authority(folder, name):
    """A self-signed root (NAME.pem, NAME.key) valid for a day."""
    key, cert = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".pem")
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "1",
             "-subj", "/CN=%s" % name, "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return cert, key


def make_code_signing_pfx(folder, authority, password):
    """A code-signing certificate issued by authority (cert, key), with its key
    and the authority's certificate in a PFX protected by password."""
    ca_cert, ca_key = authority
    key, csr, cert = (os.path.join(folder, "signer" + ext) for ext in (".key", ".csr", ".pem"))
    extensions = os.path.join(folder, "signer.ext")
    with open(extensions, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=critical,codeSigning\n")
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=Ostrel test signer/O=Ostrel")
    _openssl("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
             "-days", "1", "-extfile", extensions)
    pfx = os.path.join(folder, "signer.pfx")
    _openssl("pkcs12", "-export", "-inkey", key, "-in", cert, "-certfile", ca_cert, "-out", pfx,
             "-passout", "env:PFX_PASSWORD", env=dict(os.environ, PFX_PASSWORD=password))
    return pfx


# --- Debian packages ---------------------------------------------------------

def package_of(path):
    """The Debian package that installed path (its links resolved)."""
    out = subprocess.run(["dpkg-query", "-S", os.path.realpath(path)], capture_output=True, text=True, check=True)
    return out.stdout.split(":")[0].split(",")[0].strip()


def installed_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package],
                          capture_output=True, text=True, check=True).stdout

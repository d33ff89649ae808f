"""Shared helpers of the release tests: the build's paths from CTest's
environment, what a Windows program's PE headers say (pefile, Debian's
python3-pefile), a throwaway certificate authority, and Debian package
look-ups."""

import os
import subprocess
import sys

import pefile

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

# --- Windows programs ----------------------------------------------------------

def version_resource(exe):
    """A program's version resource, as pefile reads it: {"FileVersion":
    (a, b, c, d), "ProductVersion": (a, b, c, d), "strings": {name: text}}."""
    pe = pefile.PE(exe, fast_load=True)
    try:
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
        if not getattr(pe, "VS_FIXEDFILEINFO", None):
            raise ValueError("%s has no version resource" % exe)
        fixed = pe.VS_FIXEDFILEINFO[0]
        strings = {}
        for info in getattr(pe, "FileInfo", [[]])[0]:
            if info.Key == b"StringFileInfo":
                for table in info.StringTable:
                    strings.update({k.decode("utf-8"): v.decode("utf-8") for k, v in table.entries.items()})
    finally:
        pe.close()
    split = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)  # noqa: E731
    return {"FileVersion": split(fixed.FileVersionMS, fixed.FileVersionLS),
            "ProductVersion": split(fixed.ProductVersionMS, fixed.ProductVersionLS), "strings": strings}


def resources(exe):
    """A program's resources: {type id: {name id: bytes of its first language}}."""
    pe = pefile.PE(exe, fast_load=True)
    try:
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
        found = {}
        for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
            for name in kind.directory.entries:
                data = name.directory.entries[0].data.struct
                found.setdefault(kind.struct.Id, {})[name.struct.Id] = pe.get_data(data.OffsetToData, data.Size)
    finally:
        pe.close()
    return found


def link_time(exe):
    """The time stamp in a program's PE file header (0: none)."""
    pe = pefile.PE(exe, fast_load=True)
    try:
        return pe.FILE_HEADER.TimeDateStamp
    finally:
        pe.close()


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


# The extensions of each kind of certificate the tests make.
CODE_SIGNING = "keyUsage=critical,digitalSignature\nextendedKeyUsage=critical,codeSigning\n"
TLS_SERVER = "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n" \
             "subjectAltName=DNS:www.example.com\n"


def make_certificate(folder, authority, name, extensions=CODE_SIGNING):
    """A certificate with subject CN=name issued by authority (cert, key),
    valid for a day: (NAME.pem, NAME.key)."""
    ca_cert, ca_key = authority
    key, csr, cert = (os.path.join(folder, name + ext) for ext in (".key", ".csr", ".pem"))
    extfile = os.path.join(folder, name + ".ext")
    with open(extfile, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n" + extensions)
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=%s/O=Ostrel" % name)
    _openssl("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
             "-days", "1", "-extfile", extfile)
    return cert, key


def make_code_signing_pfx(folder, authority, password):
    """A code-signing certificate issued by authority (cert, key), with its key
    and the authority's certificate in a PFX protected by password; returns
    (the PFX, the certificate)."""
    cert, key = make_certificate(folder, authority, "Ostrel test signer")
    pfx = os.path.join(folder, "signer.pfx")
    _openssl("pkcs12", "-export", "-inkey", key, "-in", cert, "-certfile", authority[0], "-out", pfx,
             "-passout", "env:PFX_PASSWORD", env=dict(os.environ, PFX_PASSWORD=password))
    return pfx, cert


# --- Debian packages ---------------------------------------------------------

def package_of(path):
    """The Debian package that installed path (its links resolved)."""
    out = subprocess.run(["dpkg-query", "-S", os.path.realpath(path)], capture_output=True, text=True, check=True)
    return out.stdout.split(":")[0].split(",")[0].strip()


def installed_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package],
                          capture_output=True, text=True, check=True).stdout

"""Shared helpers for driving the host programs from Python.

Frames, the Wine runner, Windows paths for Unix folders, agent connection
records with freshly generated P-256 keys, and the two platforms a host runs
on here (WindowsPlatform: the Windows program under Wine; LinuxPlatform: the
Linux program against a private gnome-keyring). Used by the process-level
tests, the demo and the round-trip measurement.
"""

import base64
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run.sh")

OBJDUMP = os.environ.get("OSTREL_OBJDUMP", "x86_64-w64-mingw32-objdump")
SUBSYSTEM_GUI, SUBSYSTEM_CONSOLE = 2, 3
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll"}

ORIGIN = "chrome-extension://" + "abcdefghijklmnopabcdefghijklmnop" + "/"
OTHER_ORIGIN = "chrome-extension://" + "p" * 32 + "/"


def win_path(unix_path):
    """The Windows path of a Unix path under Wine's Z: drive."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def executable_form(exe):
    """A Windows executable's subsystem number and the DLLs it imports that
    are not system DLLs (lower case)."""
    dump = subprocess.run([OBJDUMP, "-p", exe], capture_output=True, text=True, check=True).stdout
    subsystem = int(re.search(r"(?m)^Subsystem\s+([0-9a-fA-F]+)\s", dump).group(1), 16)
    dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
    return subsystem, {d for d in dlls if d not in SYSTEM_DLLS and not d.startswith("api-ms-win-crt-")}


def excess_weight(exe):
    """What a lean executable must not carry: its debug sections and the C++
    stream and locale markers found in it. Empty lists when lean."""
    sections = subprocess.run([OBJDUMP, "-h", exe], capture_output=True, text=True, check=True).stdout
    with open(exe, "rb") as f:
        image = f.read()
    debug = sorted(set(re.findall(r"\.debug_\w+", sections)))
    markers = [m for m in (b"basic_filebuf", b"ios_base", b"locale::") if m in image]
    return debug, markers


def frame(body):
    """One frame: body is bytes, a str (UTF-8) or a JSON-able object."""
    if isinstance(body, (dict, list)) or body is None:
        body = json.dumps(body, separators=(",", ":")).encode()
    elif isinstance(body, str):
        body = body.encode()
    return struct.pack("<I", len(body)) + body


def split_frames(data):
    """The bodies of the frames in data; raises if data does not end on a frame."""
    bodies = []
    at = 0
    while at < len(data):
        if len(data) - at < 4:
            raise ValueError("trailing bytes after the last frame: %r" % data[at:])
        (length,) = struct.unpack_from("<I", data, at)
        if length == 0 or at + 4 + length > len(data):
            raise ValueError("bad frame at %d" % at)
        bodies.append(data[at + 4 : at + 4 + length])
        at += 4 + length
    return bodies


def compact(obj):
    """The host's response form for ASCII-only content: compact, sorted members."""
    return json.dumps(obj, separators=(",", ":"), sort_keys=True).encode()


def error_body(code, message):
    return compact({"ok": False, "error": {"code": code, "message": message}})


def run_program(exe, args=(), stdin=b"", timeout=60, platform=None):
    """Runs a program (by default a Windows one under Wine); returns (status, stdout, stderr)."""
    platform = platform or WINE
    proc = subprocess.run(
        platform.command(exe, args), input=stdin, capture_output=True, timeout=timeout, env=platform.env
    )
    return proc.returncode, proc.stdout, proc.stderr


def start_program(exe, args=(), stdout=subprocess.PIPE, platform=None):
    platform = platform or WINE
    return subprocess.Popen(
        platform.command(exe, args), stdin=subprocess.PIPE, stdout=stdout, stderr=subprocess.PIPE,
        env=platform.env,
    )


class WineKeeper:
    """Keeps one Wine session of the prefix up while a run lasts.

    The first Windows program of a Wine session starts Wine's own services
    (services.exe, rpcss.exe, ...), and they inherit its standard error; they
    live until the last program of the session ends. A program under test that
    started them would never show the end of its standard error while another
    program runs. So a keeper program (the echo host, with its output going
    nowhere) starts the session first and holds it until close().
    """

    def __init__(self, echo_exe):
        self.proc = subprocess.Popen(
            [WINE_RUN, echo_exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL
        )
        # One round trip: the session is up once the keeper answers.
        self.proc.stdin.write(frame({}))
        self.proc.stdin.flush()
        self.proc.stdout.read(6)

    def close(self):
        self.proc.stdin.close()
        self.proc.stdout.close()
        self.proc.wait(timeout=60)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def wine_session_for_module(echo_exe):
    """setUpModule and tearDownModule that hold a WineKeeper while a test module runs."""
    keeper = []

    def set_up():
        keeper.append(WineKeeper(echo_exe))

    def tear_down():
        keeper.pop().close()

    return set_up, tear_down


class WindowsPlatform:
    """The Windows program under Wine, its records sealed in files.

    start() holds a WineKeeper (the echo host) while a run lasts; the
    programs run through the Wine runner with the caller's environment."""

    name = "windows"
    backend = "windows-dpapi"
    exe_name = "native-host.exe"
    env = None

    def __init__(self, echo_exe=None):
        self.echo_exe = echo_exe
        self._keeper = None

    def start(self):
        self._keeper = WineKeeper(self.echo_exe)

    def stop(self):
        self._keeper.close()
        self._keeper = None

    def command(self, exe, args):
        return [WINE_RUN, exe, *args]

    def storage_dir(self, unix_path):
        return win_path(unix_path)

    def stored_slots(self, folder):
        """The slots with a record at rest: the record files in the storage folder."""
        if not os.path.isdir(folder.store):
            return []
        return sorted(n[: -len(".dpapi")] for n in os.listdir(folder.store) if n.endswith(".dpapi"))

    def at_rest(self, folder, slot):
        """The bytes kept for the slot: the sealed record file."""
        with open(folder.record_path(slot), "rb") as f:
            return f.read()


class LinuxPlatform:
    """The Linux program, started directly, against a real gnome-keyring-daemon
    on a private session bus with a fresh HOME and XDG folders (started by
    start(), stopped by stop()); its records are Secret Service items."""

    name = "linux"
    backend = "linux-secret-service"
    exe_name = "native-host"
    application = "com.ostrel.native_host"  # the items' "application" attribute

    def __init__(self):
        self.session = None

    def start(self):
        sys.path.insert(0, os.path.join(ROOT, "e2e", "linux"))
        from keyring_session import KeyringSession

        self.session = KeyringSession("keyring")
        self.session.start()

    def stop(self):
        self.session.stop()
        self.session = None

    @property
    def env(self):
        return self.session.env

    def command(self, exe, args):
        return [exe, *args]

    def storage_dir(self, unix_path):
        return os.path.abspath(unix_path)

    def _items(self, folder):
        return self.session.secret_tool_search("application", self.application,
                                               "storage_dir", folder.storage_dir)

    def stored_slots(self, folder):
        """The slots with a record at rest: one entry per item of the installation."""
        return sorted(item.get("attribute.slot", "") for item in self._items(folder))

    def at_rest(self, folder, slot):
        """The bytes kept for the slot: the item's secret."""
        found = [i for i in self._items(folder) if i.get("attribute.slot") == slot]
        return found[0]["secret"].encode() if len(found) == 1 else None


# The platform of the plain functions above: Wine, with the caller's environment.
WINE = WindowsPlatform()


class Session:
    """One connection to a running host: one request in, one response out."""

    def __init__(self, exe, origin=ORIGIN, platform=None):
        self.proc = start_program(exe, [origin], platform=platform)

    def _read_exactly(self, n):
        data = b""
        while len(data) < n:
            chunk = self.proc.stdout.read(n - len(data))
            if not chunk:
                raise EOFError("the host closed its output")
            data += chunk
        return data

    def exchange_raw(self, body):
        self.proc.stdin.write(frame(body))
        self.proc.stdin.flush()
        (length,) = struct.unpack("<I", self._read_exactly(4))
        return self._read_exactly(length)

    def request(self, obj):
        return json.loads(self.exchange_raw(obj))

    def close(self, timeout=60):
        self.proc.stdin.close()
        rest = self.proc.stdout.read()
        err = self.proc.stderr.read()
        status = self.proc.wait(timeout=timeout)
        return status, rest, err


def b64url(raw):
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()


def p256_key_pair():
    """A fresh P-256 key pair as (d, x, y), each 32 bytes big-endian."""
    try:
        from cryptography.hazmat.primitives.asymmetric import ec

        numbers = ec.generate_private_key(ec.SECP256R1()).private_numbers()
        pub = numbers.public_numbers
        return (
            numbers.private_value.to_bytes(32, "big"),
            pub.x.to_bytes(32, "big"),
            pub.y.to_bytes(32, "big"),
        )
    except ImportError:
        return _p256_key_pair_openssl()


def _p256_key_pair_openssl():
    key = subprocess.run(
        ["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout"],
        capture_output=True, check=True,
    ).stdout
    text = subprocess.run(
        ["openssl", "ec", "-text", "-noout"], input=key, capture_output=True, check=True
    ).stdout.decode()
    blocks, name = {}, None
    for line in text.splitlines():
        if line.startswith("priv:"):
            name = "priv"
        elif line.startswith("pub:"):
            name = "pub"
        elif line.startswith(" ") and name:
            blocks[name] = blocks.get(name, "") + line.strip()
        else:
            name = None
    priv = bytes.fromhex(blocks["priv"].replace(":", ""))
    pub = bytes.fromhex(blocks["pub"].replace(":", ""))
    priv = priv[-32:].rjust(32, b"\0")
    assert pub[0] == 4 and len(pub) == 65
    return priv, pub[1:33], pub[33:]


def agent_record(label="Work laptop", token=None):
    """An agent connection record text with a fresh key pair."""
    d, x, y = p256_key_pair()
    jwk = {"kty": "EC", "crv": "P-256", "x": b64url(x), "y": b64url(y)}
    record = {
        "v": 1,
        "privateKey": dict(jwk, d=b64url(d), ext=True, key_ops=["deriveBits"]),
        "publicKey": dict(jwk, ext=True, key_ops=[]),
        "token": token or b64url(os.urandom(24)),
        "deviceId": "device-" + os.urandom(4).hex(),
        "serverUrl": "https://agents.example.com/v1",
        "label": label,
    }
    return json.dumps(record, separators=(",", ":"))


class HostFolder:
    """A scratch folder with a copy of the host executable and a config.json
    naming `store` in it as the storage folder (in the platform's form)."""

    def __init__(self, exe, parent=None, origins=(ORIGIN,), platform=None):
        platform = platform or WINE
        self.dir = tempfile.mkdtemp(prefix="ostrel-e2e-", dir=parent)
        self.exe = os.path.join(self.dir, platform.exe_name)
        shutil.copy2(exe, self.exe)
        self.store = os.path.join(self.dir, "store")
        self.storage_dir = platform.storage_dir(self.store)
        self.write_config({"allowed_origins": list(origins), "storage_dir": self.storage_dir})

    def write_config(self, config):
        data = config if isinstance(config, bytes) else json.dumps(config).encode()
        with open(os.path.join(self.dir, "config.json"), "wb") as f:
            f.write(data)

    def record_path(self, slot="agent"):
        return os.path.join(self.store, slot + ".dpapi")

    def temporary_files(self):
        if not os.path.isdir(self.store):
            return []
        return [n for n in os.listdir(self.store) if n.startswith(".agent-")]

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)

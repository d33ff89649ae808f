"""A private desktop session for process-level tests on Linux.

KeyringSession starts a session bus with dbus-run-session (its own
configuration, listening on $XDG_RUNTIME_DIR/bus in a fresh runtime folder)
and, in it, one of three Secret Service providers:

- "keyring": a real gnome-keyring-daemon (secrets component only) with a
  fresh HOME, unlocked from standard input, so its "login" collection exists
  and is the default;
- "silent": a small D-Bus client that owns org.freedesktop.secrets and never
  answers anything;
- "none": nothing, and nothing activatable either.

Children get `env` (HOME, XDG_*, DBUS_SESSION_BUS_ADDRESS of the session and
nothing of the caller's desktop). The bus's own log (activations included)
is kept in `bus_log()`. Every process started here is stopped by stop(), by
its process id.

    with KeyringSession() as session:
        subprocess.run([...], env=session.env)

Run as a program, it holds one "keyring" session for another process (the
browser tests): it prints {"env": ..., "root": ...} as one JSON line, and
stops the session when its standard input ends.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PASSWORD = "ostrel-test-password"
SECRETS_NAME = "org.freedesktop.secrets"
LOGIN_COLLECTION = "/org/freedesktop/secrets/collection/login"

# A generous bound for anything that must not hang (starting the session,
# waiting for a name); never an assertion about speed.
PATIENCE_SECONDS = 30

_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  {servicedirs}
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# The provider that never answers: owns the name, then never dispatches a
# message (python3-dbus, no main loop).
_SILENT_PROVIDER = """
import sys, time, dbus
bus = dbus.SessionBus()
bus.request_name("org.freedesktop.secrets", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
print("owned", flush=True)
while True:
    time.sleep(3600)
"""


class KeyringSession:
    def __init__(self, provider="keyring"):
        if provider not in ("keyring", "silent", "none"):
            raise ValueError(provider)
        self.provider = provider
        self.root = tempfile.mkdtemp(prefix="ostrel-keyring-")
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "runtime")
        self.data_home = os.path.join(self.home, ".local", "share")
        for d in (self.home, self.runtime, os.path.join(self.root, "services")):
            os.makedirs(d, mode=0o700)
        self.socket = os.path.join(self.runtime, "bus")
        self.env = None
        self._bus = None
        self._bus_log_path = os.path.join(self.root, "bus.log")
        self._others = []  # processes started here besides the bus

    # --- starting and stopping -------------------------------------------------

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        servicedirs = ("<standard_session_servicedirs/>" if self.provider == "keyring" else
                       "<servicedir>%s</servicedir>" % os.path.join(self.root, "services"))
        config = os.path.join(self.root, "bus.conf")
        with open(config, "w") as f:
            f.write(_BUS_CONFIG.format(socket=self.socket, servicedirs=servicedirs))
        address_file = os.path.join(self.root, "address")
        env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "LANG": "C.UTF-8",
        }
        # The session lives as long as `cat` reads its standard input.
        self._bus_log = open(self._bus_log_path, "wb")
        self._bus = subprocess.Popen(
            ["dbus-run-session", "--config-file=" + config, "--", "sh", "-c",
             'printf %s "$DBUS_SESSION_BUS_ADDRESS" > "$0"; exec cat', address_file],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=self._bus_log, env=env,
            start_new_session=True)
        deadline = time.monotonic() + PATIENCE_SECONDS
        while not (os.path.exists(address_file) and os.path.getsize(address_file) > 0):
            if time.monotonic() > deadline or self._bus.poll() is not None:
                raise RuntimeError("the session bus did not start")
            time.sleep(0.01)
        with open(address_file) as f:
            env["DBUS_SESSION_BUS_ADDRESS"] = f.read()
        self.env = env
        if self.provider == "keyring":
            self.start_keyring()
        elif self.provider == "silent":
            silent = subprocess.Popen([_system_python(), "-c", _SILENT_PROVIDER], stdout=subprocess.PIPE,
                                      env=env, start_new_session=True)
            self._others.append(silent)
            if silent.stdout.readline().strip() != b"owned":
                raise RuntimeError("the silent provider did not take the name")

    def start_keyring(self, replace=False):
        """Starts (or with replace, restarts) gnome-keyring unlocked from standard input."""
        args = ["gnome-keyring-daemon", "--unlock", "--components=secrets"]
        if replace:
            args.insert(1, "--replace")
        out = subprocess.run(args, input=PASSWORD.encode(), capture_output=True, env=self.env,
                             timeout=PATIENCE_SECONDS, check=True).stdout.decode()
        for line in out.splitlines():
            name, _, value = line.partition("=")
            if name == "GNOME_KEYRING_CONTROL":
                self.env["GNOME_KEYRING_CONTROL"] = value
        self.wait_for_name(SECRETS_NAME)

    def stop(self):
        pids = set()
        if self.env is not None and self.provider == "keyring":
            pid = self.name_owner_pid(SECRETS_NAME)
            if pid:
                pids.add(pid)
        for pid in pids:
            _kill(pid)
        for p in self._others:
            if p.poll() is None:
                p.kill()
            p.wait()
            if p.stdout is not None:
                p.stdout.close()
        if self._bus is not None:
            self._bus.stdin.close()
            try:
                self._bus.wait(timeout=PATIENCE_SECONDS)
            except subprocess.TimeoutExpired:
                os.killpg(self._bus.pid, signal.SIGKILL)
                self._bus.wait()
            self._bus_log.close()
            self._bus_log = None
            self._bus = None
        shutil.rmtree(self.root, ignore_errors=True)

    # --- the bus ---------------------------------------------------------------------

    def gdbus(self, *args, check=True):
        return subprocess.run(["gdbus", *args], capture_output=True, env=self.env, timeout=PATIENCE_SECONDS,
                              check=check).stdout.decode()

    def wait_for_name(self, name):
        self.gdbus("wait", "--session", "--timeout", str(PATIENCE_SECONDS), name)

    def name_owner_pid(self, name):
        out = self.gdbus("call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                         "/org/freedesktop/DBus", "--method",
                         "org.freedesktop.DBus.GetConnectionUnixProcessID", name, check=False)
        # "(uint32 1234,)"
        words = out.replace(",", " ").replace(")", " ").split()
        return int(words[1]) if len(words) > 1 and words[1].isdigit() else None

    def bus_log(self):
        with open(self._bus_log_path, "rb") as f:
            return f.read().decode(errors="replace")

    # --- the keyring ----------------------------------------------------------------

    def lock(self):
        self.gdbus("call", "--session", "--dest", SECRETS_NAME, "--object-path", "/org/freedesktop/secrets",
                   "--method", "org.freedesktop.Secret.Service.Lock", "['%s']" % LOGIN_COLLECTION)

    def unlock(self):
        self.start_keyring(replace=True)

    def secret_tool_search(self, *attributes):
        """The items secret-tool lists for the attributes, each a dict of its
        printed fields ("label", "secret", "attribute.slot", ...)."""
        # secret-tool prints the attributes on standard error: both streams
        # line-buffered into one pipe keep each item's lines together.
        out = subprocess.run(["stdbuf", "-oL", "-eL", "secret-tool", "search", "--all", *attributes],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=self.env,
                             timeout=PATIENCE_SECONDS).stdout.decode()
        items = []
        for line in out.splitlines():
            if line.startswith("["):
                items.append({"path": line.strip("[]")})
            elif " = " in line and items:
                key, _, value = line.partition(" = ")
                items[-1][key] = value
        return items


def _system_python():
    """The Debian interpreter, which has python3-dbus (another python3 on
    PATH may not)."""
    return "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def _kill(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def processes_named(name):
    """Process ids whose command name is `name` (from /proc)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/comm" % entry) as f:
                    if f.read().strip() == name:
                        found.append(int(entry))
            except OSError:
                pass
    return found


def main():
    with KeyringSession("keyring") as session:
        print(json.dumps({"env": session.env, "root": session.root}), flush=True)
        sys.stdin.buffer.read()


if __name__ == "__main__":
    main()

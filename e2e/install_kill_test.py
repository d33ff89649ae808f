#!/usr/bin/env python3
"""The installer killed at random moments, and two installer runs at once.

Kill campaign: OSTREL_KILL_ROUNDS rounds (100 unless set) of install,
uninstall or uninstall --remove-records, each run killed after a random
delay between nothing and a little more than a whole run takes; then the same
command runs again and must complete, leaving exactly what that command
promises. Moves: OSTREL_MOVE_ROUNDS rounds (30 unless set) of the same with
reinstalls into other install and records folders, where no record file may
ever be left in a folder the installation record does not name. Concurrency: install and uninstall started together, in either
order, OSTREL_RACE_ROUNDS times (14 unless set): both end with status 0 and
the installation is whole or gone, never a key naming a missing manifest.
Held host: OSTREL_HELD_ROUNDS rounds (3 unless set) of the Settings entry's
uninstall killed at a random moment while a host runs: the killed run and the
next one change nothing, the entry still names the uninstaller, and once the
host has ended the same command finishes the job.
The seed is printed, so a failing round can be replayed (OSTREL_KILL_SEED).

Environment as for install_test.py.
"""

import json
import os
import random
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402
from install_test import (  # noqa: E402
    ADDON, ECHO_EXE, FIREFOX_KEY, FIREFOX_MANIFEST, HOST_NAME, ID_A, ID_B, INSTALLED_FILES, KEYS, ORIGIN, ORIGIN_B,
    RECORD_KEY, SETTINGS_KEY, InstallCase, key_values, read_json, registry_state, win_path)

ROUNDS = int(os.environ.get("OSTREL_KILL_ROUNDS", "100"))
RACE_ROUNDS = int(os.environ.get("OSTREL_RACE_ROUNDS", "14"))
MOVE_ROUNDS = int(os.environ.get("OSTREL_MOVE_ROUNDS", "30"))
HELD_ROUNDS = int(os.environ.get("OSTREL_HELD_ROUNDS", "3"))
SEED = int(os.environ.get("OSTREL_KILL_SEED", str(random.randrange(1 << 30))))

setUpModule, tearDownModule = hostlib.wine_session_for_module(ECHO_EXE)


def timed_run(installer, args):
    start = time.monotonic()
    status, _, err = hostlib.run_program(installer, args)
    return status, err, time.monotonic() - start


class KillTest(InstallCase):
    def commands(self):
        """The three commands of the campaign, with what each promises once complete. The install serves Firefox
        too; the reinstall drops it."""
        return {
            "install": self.install_args(ID_A, ID_B, browsers=["edge", "chrome"], addons=[ADDON]),
            "reinstall": self.install_args(ID_B, browsers=["chromium"]),
            "uninstall": ["uninstall", "--install-dir", win_path(self.install_dir)],
            "remove-records": ["uninstall", "--remove-records", "--install-dir", win_path(self.install_dir)],
        }

    def plant_records(self):
        """Record files as the host names them (the installer goes by their names only)."""
        os.makedirs(self.store, exist_ok=True)
        for name in ("agent.dpapi", ".agent-77"):
            with open(os.path.join(self.store, name), "wb") as f:
                f.write(b"sealed")

    def assert_complete(self, name):
        """What the command `name` promises, checked after it ran to the end."""
        state = registry_state()
        manifest = win_path(self.install_dir) + "\\" + HOST_NAME + ".json"
        if name in ("install", "reinstall"):
            origins, browsers = ([ORIGIN, ORIGIN_B], {"edge", "chrome"}) if name == "install" else ([ORIGIN_B], {"chromium"})
            firefox = name == "install"
            config = {"allowed_origins": origins, "storage_dir": win_path(self.store)}
            if firefox:
                config["allowed_extensions"] = [ADDON]
                firefox_manifest = os.path.join(self.install_dir, FIREFOX_MANIFEST)
                self.assertEqual(read_json(firefox_manifest)["allowed_extensions"], [ADDON])
            self.assertEqual(sorted(os.listdir(self.install_dir)),
                             sorted(INSTALLED_FILES + ([FIREFOX_MANIFEST] if firefox else [])))
            self.assertEqual(read_json(os.path.join(self.install_dir, "config.json")), config)
            self.assertEqual((state[FIREFOX_KEY] or {}).get(""),
                             win_path(self.install_dir) + "\\" + FIREFOX_MANIFEST if firefox else None)
            self.assertEqual(read_json(os.path.join(self.install_dir, HOST_NAME + ".json"))["allowed_origins"], origins)
            self.assertEqual({b: (state[k] or {}).get("") for b, k in KEYS.items()},
                             {b: (manifest if b in browsers else None) for b in KEYS})
            self.assertEqual(state[SETTINGS_KEY]["InstallLocation"], win_path(self.install_dir))
            self.assertEqual(state[RECORD_KEY]["Installation"][0], "InstallDir=" + win_path(self.install_dir))
            self.assertTrue(os.path.isdir(self.store))
        else:
            self.assertFalse(os.path.exists(self.install_dir))
            self.assertEqual({k: state[k] for k in (*KEYS.values(), FIREFOX_KEY, SETTINGS_KEY)},
                             {k: None for k in (*KEYS.values(), FIREFOX_KEY, SETTINGS_KEY)})
            if name == "remove-records":
                self.assertFalse(os.path.exists(self.store))
                self.assertIsNone(state[RECORD_KEY])
            else:
                self.assertTrue(set(os.listdir(self.store)) <= {".agent-77", "agent.dpapi"})
                self.assertEqual(key_values(RECORD_KEY)["Installation"][0], "StorageDir=" + win_path(self.store))

    def fingerprint(self):
        """The registry values and the names in both folders: what a run changes."""
        names = [sorted(os.listdir(d)) if os.path.isdir(d) else None for d in (self.install_dir, self.store)]
        return json.dumps([registry_state(), names], sort_keys=True)

    def test_killed_runs_always_leave_what_the_next_run_completes(self):
        commands = self.commands()
        rng = random.Random(SEED)
        # Most of a run is Wine starting the program; the kills are spread over
        # the rest, from a little before the work can start to a little after a
        # whole run, measured here as the fastest of three.
        durations = {}
        for name, args in (("start", ["--help"]), ("install", commands["install"]), ("uninstall", commands["uninstall"])):
            durations[name] = min(timed_run(self.installer, args)[2] for _ in range(3))
        before = self.fingerprint()
        installed = known = False  # known: a record names the records folder
        caught = {"before": 0, "midway": 0, "after": 0}  # where the kills landed
        started = time.monotonic()
        for round_number in range(ROUNDS):
            name = rng.choice(["reinstall", "uninstall", "remove-records"] if installed else ["install", "install",
                                                                                               "remove-records"])
            if known and rng.random() < 0.8:
                self.plant_records()
                before = self.fingerprint()
            length = durations["install" if "install" in name else "uninstall"]
            delay = rng.uniform(durations["start"] * 0.8, max(length, durations["start"]) * 1.1)
            with self.subTest(round=round_number, command=name, delay=round(delay, 3), seed=SEED):
                proc = hostlib.start_program(self.installer, commands[name], stdout=subprocess.DEVNULL)
                time.sleep(delay)
                proc.kill()
                proc.wait(timeout=60)
                proc.stdin.close()
                proc.stderr.close()
                killed = self.fingerprint()
                status, err, _ = timed_run(self.installer, commands[name])
                self.assertEqual(status, 0, err)
                self.assert_complete(name)
                after = self.fingerprint()
                caught["before" if killed == before else "after" if killed == after else "midway"] += 1
                before = after
            installed = "install" in name
            known = name != "remove-records"
        elapsed = time.monotonic() - started
        print("\nkill campaign: %d rounds in %.1f s (seed %d; a start takes %.2f s, a whole install %.2f s, an"
              " uninstall %.2f s); killed before any change %d, midway %d, after the last change %d"
              % (ROUNDS, elapsed, SEED, durations["start"], durations["install"], durations["uninstall"], caught["before"],
                 caught["midway"], caught["after"]), file=sys.stderr)

    def test_killed_moves_never_strand_an_installation_or_a_record(self):
        """Reinstalls into other install and records folders, uninstall and --remove-records (the last two without
        folders, as Settings runs them), each killed then run again: the second run completes what the first began,
        and every records folder holding a record file is named by the installation record, killed or not."""
        install_dirs = [self.install_dir, os.path.join(self.base, "host two")]
        stores = [self.store, os.path.join(self.base, "records two"), os.path.join(self.base, "records three")]
        targets = [(i, s) for i in range(len(install_dirs)) for s in range(len(stores))]
        rng = random.Random(SEED)

        def command(name):
            if name == "uninstall":
                return ["uninstall"]
            if name == "remove-records":
                return ["uninstall", "--remove-records"]
            i, s = name
            return ["install", "--extension-id", ID_A, "--install-dir", win_path(install_dirs[i]), "--storage-dir",
                    win_path(stores[s])]

        def record_lines():
            return (key_values(RECORD_KEY) or {}).get("Installation") or []

        def assert_reachable():
            named = {line.split("=", 1)[1] for line in record_lines()
                     if line.startswith(("StorageDir=", "EarlierStorageDir="))}
            for store in stores:
                held = [n for n in (os.listdir(store) if os.path.isdir(store) else [])
                        if n.endswith(".dpapi") or n.startswith(".agent-")]
                if held:
                    self.assertIn(win_path(store), named, held)

        def assert_complete(name):
            state = registry_state()
            if name in ("uninstall", "remove-records"):
                for d in install_dirs:
                    self.assertFalse(os.path.exists(d), d)
                self.assertEqual({k: state[k] for k in (*KEYS.values(), SETTINGS_KEY)},
                                 {k: None for k in (*KEYS.values(), SETTINGS_KEY)})
                if name == "remove-records":
                    self.assertIsNone(state[RECORD_KEY])
                    for store in stores:
                        self.assertFalse(os.path.exists(store), store)
                return
            i, s = name
            self.assertEqual(sorted(os.listdir(install_dirs[i])), sorted(INSTALLED_FILES))
            self.assertFalse(os.path.exists(install_dirs[1 - i]))
            self.assertEqual(read_json(os.path.join(install_dirs[i], "config.json"))["storage_dir"],
                             win_path(stores[s]))
            manifest = win_path(install_dirs[i]) + "\\" + HOST_NAME + ".json"
            self.assertEqual({b: (state[k] or {}).get("") for b, k in KEYS.items()}, {b: manifest for b in KEYS})
            self.assertEqual(state[SETTINGS_KEY]["InstallLocation"], win_path(install_dirs[i]))
            self.assertEqual(record_lines()[:2], ["InstallDir=" + win_path(install_dirs[i]),
                                                  "StorageDir=" + win_path(stores[s])])

        durations = {name: min(timed_run(self.installer, args)[2] for _ in range(2))
                     for name, args in (("start", ["--help"]), ("install", command((0, 0))), ("uninstall", ["uninstall"]))}
        current = None  # the target of the last completed install; None when not installed
        known = False   # an installation record names a records folder
        started = time.monotonic()
        for round_number in range(MOVE_ROUNDS):
            choices = [t for t in targets if t != current]
            if current is not None:
                choices += ["uninstall", "remove-records"]
            elif known:
                choices += ["remove-records"]
            name = rng.choice(choices)
            if current is not None and rng.random() < 0.8:
                store = stores[current[1]]
                os.makedirs(store, exist_ok=True)
                for planted in ("agent.dpapi", ".agent-%d" % round_number):
                    with open(os.path.join(store, planted), "wb") as f:
                        f.write(b"sealed")
            length = durations["install" if isinstance(name, tuple) else "uninstall"]
            delay = rng.uniform(durations["start"] * 0.8, max(length, durations["start"]) * 1.1)
            with self.subTest(round=round_number, command=name, delay=round(delay, 3), seed=SEED):
                proc = hostlib.start_program(self.installer, command(name), stdout=subprocess.DEVNULL)
                time.sleep(delay)
                proc.kill()
                proc.wait(timeout=60)
                proc.stdin.close()
                proc.stderr.close()
                assert_reachable()
                status, err, _ = timed_run(self.installer, command(name))
                self.assertEqual(status, 0, err)
                assert_complete(name)
                assert_reachable()
            current = name if isinstance(name, tuple) else None
            known = name != "remove-records"
        print("\nkilled moves: %d rounds in %.1f s (seed %d)" % (MOVE_ROUNDS, time.monotonic() - started, SEED),
              file=sys.stderr)

    def test_a_settings_uninstall_killed_while_a_host_runs_changes_nothing(self):
        commands = self.commands()
        rng = random.Random(SEED)
        started = time.monotonic()
        for round_number in range(HELD_ROUNDS):
            with self.subTest(round=round_number, seed=SEED):
                status, err, _ = timed_run(self.installer, commands["install"])
                self.assertEqual(status, 0, err)
                # What Settings runs: the installed copy with the entry's arguments.
                quiet = key_values(SETTINGS_KEY)["QuietUninstallString"]
                exe, args = re.fullmatch(r'"([^"]+)" (.+)', quiet).groups()
                exe = os.path.join(self.install_dir, os.path.basename(exe.replace("\\", "/")))
                running = hostlib.Session(os.path.join(self.install_dir, "native-host.exe"), ORIGIN)
                try:
                    self.assertTrue(running.request({"op": "status", "slot": "agent"})["ok"])
                    before = self.fingerprint()
                    proc = hostlib.start_program(exe, args.split(), stdout=subprocess.DEVNULL)
                    time.sleep(rng.uniform(0.2, 1.5))
                    proc.kill()
                    proc.wait(timeout=60)
                    proc.stdin.close()
                    proc.stderr.close()
                    self.assertEqual(self.fingerprint(), before)
                    status, err, _ = timed_run(exe, args.split())
                    self.assertEqual((status, self.fingerprint()), (1, before), err)
                    self.assertIn("nothing was removed", err.decode())
                finally:
                    running.close()
                    running.proc.stdout.close()
                    running.proc.stderr.close()
                status, err, _ = timed_run(exe, args.split())
                self.assertEqual(status, 0, err)
                self.assert_complete("uninstall")
        print("\nSettings uninstalls with a host held open: %d rounds in %.1f s"
              % (HELD_ROUNDS, time.monotonic() - started), file=sys.stderr)

    def test_install_and_uninstall_at_once_stay_consistent(self):
        commands = self.commands()
        rng = random.Random(SEED)
        started = time.monotonic()
        for round_number in range(RACE_ROUNDS):
            first, second = rng.sample(["install", "remove-records"], 2)
            with self.subTest(round=round_number, first=first):
                procs = [hostlib.start_program(self.installer, commands[n], stdout=subprocess.DEVNULL)
                         for n in (first, second)]
                for proc in procs:
                    self.assertEqual(proc.wait(timeout=60), 0, proc.stderr.read())
                    proc.stdin.close()
                    proc.stderr.close()
                state = registry_state()
                registered = [state[k][""] for k in KEYS.values() if state[k]]
                if state[SETTINGS_KEY]:
                    self.assert_complete("install")
                else:
                    self.assertEqual(registered, [])
                    self.assert_complete("remove-records")
                for manifest in registered:  # never a key naming a missing manifest
                    self.assertTrue(os.path.exists(os.path.join(self.install_dir, HOST_NAME + ".json")), manifest)
        print("\nconcurrent runs: %d rounds in %.1f s" % (RACE_ROUNDS, time.monotonic() - started), file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)

// A real Chromium with a test extension, talking to a real host as an
// installed host would be found: the Windows host under Wine, or the Linux
// host against a private gnome-keyring (`platform`, see PLATFORMS).
//
// Per run, in a scratch folder under .scratch/:
//   host/       under Wine: a copy of native-host.exe, its config.json (the
//               test extension's origin, a storage folder as a Z: path) and
//               host.sh, which runs the copy through scripts/wine-run.sh;
//               on Linux: the installation the Linux installer makes
//               (data/ostrel/ with both programs and config.json, whose
//               storage_dir is an absolute POSIX path; state/), laid out
//               by installLinuxHost;
//   profile/    the browser profile; NativeMessagingHosts/ in it holds the
//               host manifest (Chromium on Linux reads it there when a
//               --user-data-dir is given);
//   extension/  the extension's folder (e2e/browser/extension by default),
//               plus the client's build in ostrel/ and any extra files.
//
// Under Wine a quiet Wine session is started before the browser starts any
// host: the first program of a session hands its standard streams to Wine's
// services, and the browser would wait on them. On Linux a keyring session
// (e2e/linux/keyring_session.py: a session bus and an unlocked
// gnome-keyring-daemon with a fresh HOME) is started instead, and the
// browser gets its bus address, so the hosts it starts reach that keyring.
// `stop` ends the browser, waits for the hosts to exit, ends the Wine or
// keyring session and reports what is still running.

import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '..', '..');
export const HOST_NAME = 'com.ostrel.native_host';
export const WINE_RUN = path.join(ROOT, 'scripts', 'wine-run.sh');
const WINE_PREFIX = process.env.OSTREL_WINEPREFIX ?? path.join(ROOT, '.wine');
const KEYRING_SESSION = path.join(ROOT, 'e2e', 'linux', 'keyring_session.py');
/** The hosts a run can talk to, with the "backend" each one's status reports. */
export const PLATFORMS = { windows: { backend: 'windows-dpapi' }, linux: { backend: 'linux-secret-service' } };
/** The Secret Service attribute that marks the Linux host's items. */
const ITEM_APPLICATION = 'com.ostrel.native_host';
export const EXAMPLE_EXTENSION = path.join(here, 'extension');
/** An extension whose offscreen document calls the host through its service worker's relay. */
export const RELAY_EXTENSION = path.join(here, 'relay');
export const CLIENT_BUILD = path.join(ROOT, 'clients', 'extension', 'dist');
/** An origin that is well formed but belongs to no loaded extension. */
export const OTHER_ORIGIN = `chrome-extension://${'p'.repeat(32)}/`;

const BROWSER_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

function browserExecutable() {
  const candidates = [process.env.OSTREL_CHROMIUM, '/usr/lib/chromium/chromium', '/usr/bin/chromium'];
  const found = candidates.find((file) => file && fs.existsSync(file));
  if (!found) throw new Error('Chromium is missing: run scripts/setup.sh');
  return found;
}

/** The extension id Chromium derives from a manifest "key": SHA-256 of the key, first 32 hex digits as a-p. */
export function extensionId(manifestKey) {
  const digest = createHash('sha256').update(Buffer.from(manifestKey, 'base64')).digest('hex').slice(0, 32);
  return [...digest].map((digit) => String.fromCharCode(97 + parseInt(digit, 16))).join('');
}

/** The Windows path of a Unix path under Wine's Z: drive. */
export function winPath(unixPath) {
  return `Z:${path.resolve(unixPath).replaceAll('/', '\\')}`;
}

function readProc(pid, entry) {
  try {
    return entry === 'cwd' ? fs.readlinkSync(`/proc/${pid}/cwd`) : fs.readFileSync(`/proc/${pid}/${entry}`, 'latin1');
  } catch {
    return ''; // gone, or not ours to read
  }
}

/** Processes whose command line or working folder is one of `folders` (Unix or Z: form), or in one, or that pass extraTest(cwd, pid). */
export function processesIn(folders, extraTest = () => false) {
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    const cmdline = readProc(name, 'cmdline').replaceAll('\0', ' ').trim();
    const cwd = readProc(name, 'cwd');
    if (!cmdline && !cwd) continue;
    const hit = folders.some(
      (folder) => cwd === folder || cwd.startsWith(`${folder}/`) || cmdline.includes(folder) || cmdline.includes(winPath(folder)),
    );
    if (hit || extraTest(cwd, name)) found.push({ pid: Number(name), cmdline, cwd });
  }
  return found;
}

export async function waitFor(test, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const result = await test();
    if (result) return result;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/**
 * The Linux host installed for a run's profile by the Linux installer, as a
 * developer installs it:
 * `ostrel-install install --extension-id ID --browser chromium --user-data-dir PROFILE --storage-dir STORE`,
 * with the XDG folders below run.hostDir, so the programs and config.json
 * land in run.hostDir/data/ostrel/ and the manifest in the profile's
 * NativeMessagingHosts/.
 */
function installLinuxHost(run) {
  const installer = process.env.OSTREL_LINUX_INSTALLER ?? path.join(ROOT, 'build', 'debug', 'ostrel-install');
  if (!fs.existsSync(installer)) throw new Error(`${installer} is missing: build the debug preset`);
  const env = {
    ...process.env,
    ...run.keyring.env,
    XDG_DATA_HOME: path.join(run.hostDir, 'data'),
    XDG_STATE_HOME: path.join(run.hostDir, 'state'),
    XDG_CONFIG_HOME: path.join(run.hostDir, 'config'),
  };
  execFileSync(installer, ['install', '--extension-id', run.id, '--browser', 'chromium', '--user-data-dir', run.profile,
    '--storage-dir', run.store], { env, stdio: ['ignore', 'ignore', 'inherit'] });
  run.installer = installer;
  run.installEnv = env;
  run.wrapper = path.join(env.XDG_DATA_HOME, 'ostrel', 'native-host');
  run.configFile = path.join(env.XDG_DATA_HOME, 'ostrel', 'config.json');
}

/** Starts a keyring session (keyring_session.py as a program); resolves to { env, root, process }. */
function startKeyring() {
  const child = spawn('python3', [KEYRING_SESSION], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let text = '';
    child.on('exit', (code) => reject(new Error(`the keyring session ended at its start (status ${code})`)));
    child.stdout.on('data', (chunk) => {
      text += chunk;
      if (!text.includes('\n')) return;
      child.removeAllListeners('exit');
      resolve({ ...JSON.parse(text), process: child });
    });
  });
}

/** Ends a keyring session: end of its input stops the bus and the daemon. */
function stopKeyring(keyring) {
  return new Promise((resolve) => {
    keyring.process.on('exit', resolve);
    keyring.process.stdin.end();
  });
}

/** Writes a file, making its folder; `mode` for scripts. */
export function writeFile(file, text, mode = 0o644) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text, { mode });
}

/** A new folder under the checkout's .scratch/ (made when missing), named `prefix` and a random suffix. */
export function scratchDir(prefix) {
  fs.mkdirSync(path.join(ROOT, '.scratch'), { recursive: true });
  return fs.mkdtempSync(path.join(ROOT, '.scratch', prefix));
}

export class BrowserRun {
  /**
   * extension: the extension's source folder; client: the client build
   * copied into its ostrel/; files: extra files for the extension folder
   * ({relative path: text}); host: false leaves the host and its manifest
   * to the caller; profile: the browser's user-data folder; platform: the
   * host to run, a key of PLATFORMS.
   */
  constructor({ extension = EXAMPLE_EXTENSION, client = CLIENT_BUILD, files = {}, host = true, profile, platform = 'windows' } = {}) {
    if (!PLATFORMS[platform]) throw new Error(`no platform ${platform}`);
    this.platform = platform;
    this.backend = PLATFORMS[platform].backend;
    this.dir = scratchDir('browser-');
    this.hostDir = path.join(this.dir, 'host');
    this.profile = profile ?? path.join(this.dir, 'profile');
    this.extension = path.join(this.dir, 'extension');
    this.layHost = host;
    this.source = { extension, client, files };
    const manifest = JSON.parse(fs.readFileSync(path.join(extension, 'manifest.json'), 'utf8'));
    this.id = extensionId(manifest.key);
    this.origin = `chrome-extension://${this.id}/`;
  }

  /** Lays out the host (unless the caller does), the profile and the extension; starts Wine's or the keyring's session and the browser. */
  async start() {
    this.store = path.join(this.hostDir, 'store');
    if (this.platform === 'linux') {
      this.keyring = await startKeyring();
      if (this.layHost) installLinuxHost(this);
      await this.launch();
      return;
    }
    if (this.layHost) {
      const exe = process.env.OSTREL_HOST_EXE ?? path.join(ROOT, 'build', 'windows', 'native-host.exe');
      if (!fs.existsSync(exe)) throw new Error(`${exe} is missing: build the windows preset`);
      fs.mkdirSync(this.hostDir);
      fs.copyFileSync(exe, path.join(this.hostDir, 'native-host.exe'));
      this.writeConfig([this.origin]);
      this.wrapper = this.hostScript(
        'host.sh',
        `# The browser runs this with the caller's origin; Wine runs the host.\nexec '${WINE_RUN}' '${path.join(this.hostDir, 'native-host.exe')}' "$@"`,
      );
      this.writeHostManifest([this.origin]);
    }
    execFileSync(WINE_RUN, ['--session-start'], { stdio: 'ignore' });
    await this.launch();
  }

  /**
   * Replaces the extension's extra files and starts the browser again with
   * it, on a fresh profile (a profile keeps an extension's old service
   * worker script); the host, its store and the host manifest stay.
   */
  async relaunch(files) {
    await this.closeBrowser();
    for (const entry of fs.readdirSync(this.profile)) {
      if (entry !== 'NativeMessagingHosts') fs.rmSync(path.join(this.profile, entry), { recursive: true, force: true });
    }
    this.source.files = files;
    await this.launch();
  }

  async launch() {
    const { extension, client, files } = this.source;
    fs.rmSync(this.extension, { recursive: true, force: true });
    fs.cpSync(extension, this.extension, { recursive: true });
    if (!fs.existsSync(path.join(client, 'index.js'))) throw new Error(`${client} holds no client build: npm run build`);
    fs.cpSync(client, path.join(this.extension, 'ostrel'), { recursive: true });
    for (const [name, text] of Object.entries(files)) writeFile(path.join(this.extension, name), text);
    const linux = this.platform === 'linux';
    this.context = await chromium.launchPersistentContext(this.profile, {
      executablePath: browserExecutable(),
      headless: true,
      // On Linux the browser keeps its own passwords to itself (not in the test's keyring).
      args: [...BROWSER_ARGS, ...(linux ? ['--password-store=basic'] : []), `--load-extension=${this.extension}`,
        `--disable-extensions-except=${this.extension}`],
      // The hosts the browser starts inherit its environment, and with it the keyring's bus.
      env: linux ? { ...process.env, DBUS_SESSION_BUS_ADDRESS: this.keyring.env.DBUS_SESSION_BUS_ADDRESS } : undefined,
    });
    this.worker =
      this.context.serviceWorkers().find((w) => w.url().startsWith(this.origin)) ??
      (await this.context.waitForEvent('serviceworker', {
        predicate: (w) => w.url().startsWith(this.origin),
        timeout: 15000,
      }));
    await waitFor(() => this.worker.evaluate(() => typeof globalThis.settle === 'function'), 10000, 'the test hooks');
  }

  /** A script in the host folder, run by the browser in place of a host. */
  hostScript(name, body) {
    const file = path.join(this.hostDir, name);
    writeFile(file, `#!/bin/sh\n${body}\n`, 0o755);
    return file;
  }

  /** Writes config.json beside the host copy (the installed one on Linux). */
  writeConfig(origins) {
    const config = { allowed_origins: origins, storage_dir: this.platform === 'linux' ? this.store : winPath(this.store) };
    fs.writeFileSync(this.configPath, JSON.stringify(config));
  }

  /** The host's config.json: beside the host copy, or the installed one on Linux. */
  get configPath() {
    return this.configFile ?? path.join(this.hostDir, 'config.json');
  }

  get hostManifestPath() {
    return path.join(this.profile, 'NativeMessagingHosts', `${HOST_NAME}.json`);
  }

  /** Writes the browser's host manifest; the browser reads it on every start of the host. */
  writeHostManifest(origins, hostPath = this.wrapper) {
    const manifest = {
      name: HOST_NAME,
      description: `Ostrel native host (test copy${this.platform === 'linux' ? '' : ' under Wine'})`,
      path: hostPath,
      type: 'stdio',
      allowed_origins: origins,
    };
    writeFile(this.hostManifestPath, JSON.stringify(manifest, null, 2));
  }

  /** Runs `fn(arg)` in the extension's service worker; returns its value. */
  evaluate(fn, arg) {
    return this.worker.evaluate(fn, arg);
  }

  /** Opens an extension page (one that loads test_hooks.js) and waits for its hooks. */
  async page(file = 'page.html') {
    const page = await this.context.newPage();
    await page.goto(`${this.origin}${file}`);
    await waitFor(() => page.evaluate(() => typeof globalThis.settle === 'function'), 10000, `the hooks of ${file}`);
    return page;
  }

  /** The running host processes of this run (the Wine processes of the host copy). */
  hosts() {
    return processesIn([this.hostDir]);
  }

  /**
   * The secret of the Linux host's item for `slot` of this run's storage_dir
   * (secret-tool against the run's keyring), or null when there is none.
   */
  storedSecret(slot) {
    try {
      return execFileSync('secret-tool', ['lookup', 'application', ITEM_APPLICATION, 'slot', slot, 'storage_dir', this.store], {
        env: this.keyring.env,
        encoding: 'utf8',
      });
    } catch (error) {
      if (error.status === 1) return null; // nothing found
      throw error;
    }
  }

  /** Every process of this run's Wine prefix (the Wine server included) or keyring session, or of its scratch folder. */
  leftovers() {
    if (this.platform === 'linux') {
      // The keyring's daemon and bus have the session's HOME or runtime folder in their environment.
      const root = this.keyringRoot ?? this.keyring?.root;
      return processesIn([this.dir, root].filter(Boolean), (_cwd, pid) => Boolean(root) && readProc(pid, 'environ').includes(root));
    }
    const prefix = fs.realpathSync(WINE_PREFIX);
    const stat = fs.statSync(prefix);
    // wineserver works in /tmp/.../server-<device>-<inode of the prefix>.
    const server = `/server-${stat.dev.toString(16)}-${stat.ino.toString(16)}`;
    return processesIn([prefix, this.dir], (cwd) => cwd.endsWith(server));
  }

  async closeBrowser() {
    if (!this.context) return;
    await this.context.close();
    this.context = undefined;
    // Closing the browser closes the hosts' standard input: they end on their own.
    await waitFor(() => this.hosts().length === 0, 15000, 'the hosts to exit').catch(() => {});
  }

  /** Ends the browser, waits for its hosts, ends the Wine or keyring session; returns what is left running. */
  async stop() {
    await this.closeBrowser();
    if (this.platform === 'linux') {
      if (this.keyring) {
        this.keyringRoot = this.keyring.root;
        await stopKeyring(this.keyring);
        this.keyring = undefined;
      }
      return this.leftovers();
    }
    execFileSync(WINE_RUN, ['--session-stop'], { stdio: 'ignore' });
    await waitFor(() => this.leftovers().length === 0, 15000, 'Wine to end').catch(() => {});
    return this.leftovers();
  }

  remove() {
    if (!process.env.OSTREL_KEEP_SCRATCH) fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

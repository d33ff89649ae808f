// A real Chromium with the test extension, talking to the real Windows host
// under Wine, as an installed host would be found.
//
// Per run, in a scratch folder under .scratch/:
//   host/       a copy of native-host.exe, its config.json (the test
//               extension's origin, a storage folder as a Z: path) and
//               host.sh, which runs the copy through scripts/wine-run.sh;
//   profile/    the browser profile; NativeMessagingHosts/ in it holds the
//               host manifest (Chromium on Linux reads it there when a
//               --user-data-dir is given);
//   extension/  e2e/browser/extension plus the client's build in ostrel/.
//
// A quiet Wine session is started before the browser starts any host: the
// first program of a session hands its standard streams to Wine's services,
// and the browser would wait on them. `stop` ends the browser, waits for the
// hosts to exit, ends the Wine session and reports what is still running.

import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '..', '..');
export const HOST_NAME = 'com.ostrel.native_host';
const WINE_RUN = path.join(ROOT, 'scripts', 'wine-run.sh');
const WINE_PREFIX = process.env.OSTREL_WINEPREFIX ?? path.join(ROOT, '.wine');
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

/** Processes whose command line or working folder is one of `folders` (Unix or Z: form), or in one. */
function processesIn(folders, extraTest = () => false) {
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    const cmdline = readProc(name, 'cmdline').replaceAll('\0', ' ').trim();
    const cwd = readProc(name, 'cwd');
    if (!cmdline && !cwd) continue;
    const hit = folders.some(
      (folder) => cwd === folder || cwd.startsWith(`${folder}/`) || cmdline.includes(folder) || cmdline.includes(winPath(folder)),
    );
    if (hit || extraTest(cwd)) found.push({ pid: Number(name), cmdline, cwd });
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

export class BrowserRun {
  constructor() {
    fs.mkdirSync(path.join(ROOT, '.scratch'), { recursive: true });
    this.dir = fs.mkdtempSync(path.join(ROOT, '.scratch', 'browser-'));
    this.hostDir = path.join(this.dir, 'host');
    this.profile = path.join(this.dir, 'profile');
    this.extension = path.join(this.dir, 'extension');
    const manifest = JSON.parse(fs.readFileSync(path.join(here, 'extension', 'manifest.json'), 'utf8'));
    this.id = extensionId(manifest.key);
    this.origin = `chrome-extension://${this.id}/`;
  }

  /** Lays out the host, profile and extension, starts Wine's session and the browser. */
  async start() {
    const exe = process.env.OSTREL_HOST_EXE ?? path.join(ROOT, 'build', 'windows', 'native-host.exe');
    const client = path.join(ROOT, 'clients', 'extension', 'dist');
    if (!fs.existsSync(exe)) throw new Error(`${exe} is missing: build the windows preset`);
    if (!fs.existsSync(path.join(client, 'index.js'))) throw new Error('the client is not built: npm run build');

    fs.mkdirSync(this.hostDir);
    fs.copyFileSync(exe, path.join(this.hostDir, 'native-host.exe'));
    this.store = path.join(this.hostDir, 'store');
    this.writeConfig([this.origin]);
    this.wrapper = path.join(this.hostDir, 'host.sh');
    fs.writeFileSync(
      this.wrapper,
      `#!/bin/sh\n# The browser runs this with the caller's origin; Wine runs the host.\nexec '${WINE_RUN}' '${path.join(this.hostDir, 'native-host.exe')}' "$@"\n`,
      { mode: 0o755 },
    );
    fs.mkdirSync(path.join(this.profile, 'NativeMessagingHosts'), { recursive: true });
    this.writeHostManifest([this.origin]);
    fs.cpSync(path.join(here, 'extension'), this.extension, { recursive: true });
    fs.cpSync(client, path.join(this.extension, 'ostrel'), { recursive: true });

    execFileSync(WINE_RUN, ['--session-start'], { stdio: 'ignore' });
    this.context = await chromium.launchPersistentContext(this.profile, {
      executablePath: browserExecutable(),
      headless: true,
      args: [...BROWSER_ARGS, `--load-extension=${this.extension}`, `--disable-extensions-except=${this.extension}`],
    });
    this.worker =
      this.context.serviceWorkers().find((w) => w.url().startsWith(this.origin)) ??
      (await this.context.waitForEvent('serviceworker', { predicate: (w) => w.url().startsWith(this.origin) }));
    await waitFor(() => this.worker.evaluate(() => typeof globalThis.settle === 'function'), 10000, 'the test hooks');
  }

  /** Writes config.json beside the host copy. */
  writeConfig(origins) {
    const config = { allowed_origins: origins, storage_dir: winPath(this.store) };
    fs.writeFileSync(path.join(this.hostDir, 'config.json'), JSON.stringify(config));
  }

  get hostManifestPath() {
    return path.join(this.profile, 'NativeMessagingHosts', `${HOST_NAME}.json`);
  }

  /** Writes the browser's host manifest; the browser reads it on every start of the host. */
  writeHostManifest(origins) {
    const manifest = {
      name: HOST_NAME,
      description: 'Ostrel native host (test copy under Wine)',
      path: this.wrapper,
      type: 'stdio',
      allowed_origins: origins,
    };
    fs.writeFileSync(this.hostManifestPath, JSON.stringify(manifest, null, 2));
  }

  /** Runs `fn(arg)` in the extension's service worker; returns its value. */
  evaluate(fn, arg) {
    return this.worker.evaluate(fn, arg);
  }

  /** The running host processes of this run (the Wine processes of the host copy). */
  hosts() {
    return processesIn([this.hostDir]);
  }

  /** Every process of this run's Wine prefix or scratch folder, the Wine server included. */
  leftovers() {
    const prefix = fs.realpathSync(WINE_PREFIX);
    const stat = fs.statSync(prefix);
    // wineserver works in /tmp/.../server-<device>-<inode of the prefix>.
    const server = `/server-${stat.dev.toString(16)}-${stat.ino.toString(16)}`;
    return processesIn([prefix, this.dir], (cwd) => cwd.endsWith(server));
  }

  /** Ends the browser, waits for its hosts, ends the Wine session; returns what is left running. */
  async stop() {
    if (this.context) {
      await this.context.close();
      this.context = undefined;
      // Closing the browser closes the hosts' standard input: they end on their own.
      await waitFor(() => this.hosts().length === 0, 15000, 'the hosts to exit').catch(() => {});
    }
    execFileSync(WINE_RUN, ['--session-stop'], { stdio: 'ignore' });
    await waitFor(() => this.leftovers().length === 0, 15000, 'Wine to end').catch(() => {});
    return this.leftovers();
  }

  remove() {
    if (!process.env.OSTREL_KEEP_SCRATCH) fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

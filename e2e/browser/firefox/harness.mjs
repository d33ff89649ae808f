// A real Firefox ESR (headless, over WebDriver BiDi) with a temporary add-on,
// talking to the real Linux host, as an installed host would be found.
//
// Per run, in a scratch folder under .scratch/:
//   host/      a copy of the Linux native-host (it reads config.json beside
//              its real path) and its config.json;
//   home/      Firefox's HOME: .mozilla/native-messaging-hosts/ holds the
//              host manifest, where Firefox on Linux looks for it;
//   profile/   the Firefox profile;
//   addon/     the add-on (./addon), the Chromium test extension's
//              test_hooks.js, the Chromium relay example's content script
//              and the client's build in ostrel/.
//
// registerWine() puts the Windows host under Wine in the Linux host's
// place, as a developer does: scripts/dev-host.sh registers its development
// copy for the add-on (host/dev-host/; its host.sh runs native-host.exe
// through scripts/wine-run.sh, the manifest's path in Wine's Z: form).
//
// The host keeps its records in the Secret Service: a private session bus
// with an unlocked gnome-keyring (keyring_env.py) is started first, and
// Firefox runs in that session's environment, so every host it starts
// finds the same keyring. `stop` ends the browser, waits for the hosts,
// ends the session and reports what is still running.

import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import puppeteer from 'puppeteer-core';

import { CLIENT_BUILD, HOST_NAME, processesIn, ROOT, scratchDir, WINE_RUN, waitFor, writeFile } from '../harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ADDON_ID = 'agent-test@example.com';
/** An add-on ID that is well formed but belongs to no installed add-on. */
export const OTHER_ID = 'other@example.com';
const ADDON = path.join(here, 'addon');
const TEST_HOOKS = path.join(here, '..', 'extension', 'test_hooks.js');
const RELAY_CONTENT_SCRIPT = path.join(here, '..', 'relay', 'content.js');
// A generous bound for anything that must not hang; never a claim about speed.
const PATIENCE_MS = 20000;
/** The web page's host name, where the add-on's content script runs; Firefox resolves it to this machine. */
export const WEB_HOST = 'relay.test';

function firefoxExecutable() {
  const found = [process.env.OSTREL_FIREFOX, '/usr/bin/firefox-esr'].find((file) => file && fs.existsSync(file));
  if (!found) throw new Error('Firefox ESR is missing: run scripts/setup.sh');
  return found;
}

/** The Linux host to test: OSTREL_LINUX_HOST, or the release or debug build. */
export function linuxHost() {
  const candidates = [process.env.OSTREL_LINUX_HOST, ...['release', 'debug'].map((p) => path.join(ROOT, 'build', p, 'native-host'))];
  const found = candidates.find((file) => file && fs.existsSync(file));
  if (!found) throw new Error('the Linux native-host is missing: build the release or debug preset');
  return found;
}

/**
 * Registers the host for Firefox as an installer would: the manifest in
 * `home`'s .mozilla/native-messaging-hosts/ (its path the host program,
 * allowed_extensions `ids`) and config.json beside the program (the same
 * IDs and an absolute storage folder). Returns the manifest's path.
 */
export function registerFirefoxHost({ home, program, ids = [ADDON_ID], storageDir }) {
  const manifest = path.join(home, '.mozilla', 'native-messaging-hosts', `${HOST_NAME}.json`);
  const description = 'Ostrel native host (test copy)';
  writeFile(manifest, JSON.stringify({ name: HOST_NAME, description, path: program, type: 'stdio', allowed_extensions: ids }, null, 2));
  const config = { allowed_extensions: ids, storage_dir: storageDir };
  writeFile(path.join(path.dirname(program), 'config.json'), JSON.stringify(config));
  return manifest;
}

/** A private session bus with gnome-keyring; `env` is its environment, `stop()` ends it. */
async function keyringSession() {
  const child = spawn('python3', [path.join(here, 'keyring_env.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const [line] = await Promise.race([
    readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]().next().then(({ value }) => [value]),
    exited.then(() => [undefined]),
  ]);
  if (!line) throw new Error('the keyring session did not start');
  return {
    env: JSON.parse(line),
    async stop() {
      child.stdin.end();
      await exited;
    },
  };
}

/**
 * Runs `fn(global, arg)` in an add-on page; `global` is the page's own, or
 * with `background` the background script's. Returns the value as JSON. (A
 * source text, since only WebDriver's own evaluation is allowed there: the
 * add-on's policy forbids eval.)
 */
export function inPage(page, fn, arg, background = false) {
  const global = background ? 'await browser.runtime.getBackgroundPage()' : 'globalThis';
  const result = `(${fn.toString()})(${global}, ${JSON.stringify(arg ?? null)})`;
  return page.evaluate(`(async () => JSON.parse(JSON.stringify((await ${result}) ?? null)))()`);
}

export class FirefoxRun {
  constructor() {
    this.dir = scratchDir('firefox-');
    this.hostDir = path.join(this.dir, 'host');
    this.home = path.join(this.dir, 'home');
    this.addon = path.join(this.dir, 'addon');
    this.program = path.join(this.hostDir, 'native-host');
    this.store = path.join(this.dir, 'store');
  }

  /** Lays out the host, its registration and the add-on; starts the keyring session and Firefox; finds the add-on's page. */
  async start() {
    fs.mkdirSync(this.hostDir, { recursive: true });
    fs.copyFileSync(linuxHost(), this.program);
    fs.chmodSync(this.program, 0o755);
    this.register();
    this.layAddon();
    this.keyring = await keyringSession();
    this.browser = await puppeteer.launch({
      browser: 'firefox',
      executablePath: firefoxExecutable(),
      headless: true,
      userDataDir: path.join(this.dir, 'profile'),
      // The web page (webPage) is served here over plain HTTP: no attempt at HTTPS first.
      extraPrefsFirefox: { 'network.dns.localDomains': WEB_HOST, 'dom.security.https_first': false },
      // The session's environment, so the hosts Firefox starts reach its keyring.
      env: { ...this.keyring.env, HOME: this.home },
    });
    this.addonId = await this.browser.installExtension(this.addon);
    this.firstPage = await this.findPage(new Set());
  }

  /** Lays out the add-on in addon/: ./addon, the shared scripts, the client, then `files` ({name: text}) over them. */
  layAddon(files = {}) {
    fs.rmSync(this.addon, { recursive: true, force: true });
    fs.cpSync(ADDON, this.addon, { recursive: true });
    fs.copyFileSync(TEST_HOOKS, path.join(this.addon, 'test_hooks.js'));
    fs.copyFileSync(RELAY_CONTENT_SCRIPT, path.join(this.addon, 'content.js'));
    if (!fs.existsSync(path.join(CLIENT_BUILD, 'index.js'))) throw new Error(`${CLIENT_BUILD} holds no client build: npm run build`);
    fs.cpSync(CLIENT_BUILD, path.join(this.addon, 'ostrel'), { recursive: true });
    for (const [name, text] of Object.entries(files)) writeFile(path.join(this.addon, name), text);
  }

  /**
   * Installs the add-on again, laid out with `files` (layAddon), in place of
   * the running one; its background script must open a page with the test
   * hooks, which becomes firstPage.
   */
  async reinstall(files) {
    await this.browser.uninstallExtension(this.addonId);
    this.layAddon(files);
    const known = new Set(await this.browser.pages());
    this.addonId = await this.browser.installExtension(this.addon);
    this.firstPage = await this.findPage(known);
  }

  /** (Re)writes the host manifest and config.json as registered: the add-on's ID, the host copy as the program. */
  register() {
    this.manifestPath = registerFirefoxHost({ home: this.home, program: this.program, storageDir: this.store });
    this.configPath = path.join(this.hostDir, 'config.json');
  }

  /**
   * Registers the Windows host under Wine in place of the Linux one (until
   * register() or unregisterWine()) through `scripts/dev-host.sh register
   * --firefox-extension-id`, with this run's HOME (so the manifest goes
   * where this Firefox reads it) and its copy in host/dev-host/. The script
   * leaves a quiet Wine session running (see ../harness.mjs), which stop()
   * ends. Returns what the script said.
   */
  registerWine() {
    this.wine = true;
    return this.devHost('register', '--firefox-extension-id', ADDON_ID);
  }

  /** `scripts/dev-host.sh unregister`: removes its manifest and copy; returns what it said. */
  unregisterWine() {
    return this.devHost('unregister');
  }

  /** Runs scripts/dev-host.sh with `args` for this run's HOME and copy folder; returns its output, throws on failure. */
  devHost(...args) {
    const exe = process.env.OSTREL_HOST_EXE ?? path.join(ROOT, 'build', 'windows', 'native-host.exe');
    if (!fs.existsSync(exe)) throw new Error(`${exe} is missing: build the windows preset`);
    const env = { ...process.env, HOME: this.home, OSTREL_DEV_HOST_DIR: path.join(this.hostDir, 'dev-host'), OSTREL_DEV_HOST_EXE: exe };
    return execFileSync('bash', [path.join(ROOT, 'scripts', 'dev-host.sh'), ...args], { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  }

  /** Rewrites the host manifest as registered but with `changes` (members; undefined removes one). */
  changeManifest(changes) {
    const manifest = { ...JSON.parse(fs.readFileSync(this.manifestPath, 'utf8')), ...changes };
    fs.writeFileSync(this.manifestPath, JSON.stringify(manifest));
  }

  /** A script in the host folder, started by Firefox in place of the host. */
  hostScript(name, body) {
    const file = path.join(this.hostDir, name);
    writeFile(file, `#!/bin/sh\n${body}\n`, 0o755);
    return file;
  }

  /** The add-on page not among `known` pages, once its hooks are there (puppeteer's page URL lags behind). */
  async findPage(known) {
    return waitFor(
      async () => {
        for (const page of await this.browser.pages()) {
          if (known.has(page)) continue;
          const ready = await page.evaluate(() => location.protocol === 'moz-extension:' && typeof globalThis.settle === 'function').catch(() => false);
          if (ready) return page;
        }
        return undefined;
      },
      PATIENCE_MS,
      'the add-on page',
    );
  }

  /** Opens one more add-on page and waits for its hooks. */
  async page() {
    const known = new Set(await this.browser.pages());
    await this.firstPage.evaluate(() => browser.tabs.create({ url: 'page.html' }));
    return this.findPage(known);
  }

  /**
   * Runs `fn(background, arg)` from the add-on's first page, with
   * `background` the background script's global (runtime.getBackgroundPage):
   * what `fn` calls there (background.ostrel, background.settle) runs in the
   * background script, with its browser.runtime and navigator.locks.
   * Returns its value as JSON.
   */
  evaluate(fn, arg) {
    return inPage(this.firstPage, fn, arg, true);
  }

  /**
   * Opens http://relay.test:PORT/, a web page served from here (once, on a
   * port of the system's choosing), in a new tab; returns the tab.
   */
  async webPage() {
    if (!this.web) {
      this.web = http.createServer((_, response) => {
        response.writeHead(200, { 'content-type': 'text/html' });
        response.end('<!doctype html><title>A web page</title>');
      });
      await new Promise((resolve) => this.web.listen(0, '127.0.0.1', resolve));
    }
    const page = await this.browser.newPage();
    await page.goto(`http://${WEB_HOST}:${this.web.address().port}/`);
    return page;
  }

  /** The running host processes of this run. */
  hosts() {
    return processesIn([this.hostDir]);
  }

  /** The host processes, once there are exactly `count`. */
  waitForHosts(count) {
    return waitFor(() => this.hosts().length === count && this.hosts(), PATIENCE_MS, `${count} host processes`);
  }

  /** Ends Firefox, waits for its hosts, ends the keyring session (and Wine's); returns what of this run is left running. */
  async stop() {
    if (this.browser) await this.browser.close();
    this.browser = undefined;
    this.web?.closeAllConnections();
    await new Promise((resolve) => (this.web ? this.web.close(resolve) : resolve()));
    this.web = undefined;
    await waitFor(() => this.hosts().length === 0, PATIENCE_MS, 'the hosts to exit').catch(() => {});
    await this.keyring?.stop();
    this.keyring = undefined;
    if (this.wine) execFileSync(WINE_RUN, ['--session-stop'], { stdio: 'ignore' });
    this.wine = false;
    return processesIn([this.dir]);
  }

  remove() {
    if (!process.env.OSTREL_KEEP_SCRATCH) fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

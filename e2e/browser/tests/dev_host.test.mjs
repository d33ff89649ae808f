// The development host on Linux as a newcomer uses it: scripts/dev-host.sh
// registers the Windows host (a development copy of this checkout's own) for
// Chromium's default profile, a new extension (not the example) carries the
// client from its npm package and the README's examples as its service
// worker, calls the host through it, and `unregister` leaves nothing behind.
// The browser's folders are moved to a scratch folder through
// XDG_CONFIG_HOME and XDG_DATA_HOME, which both the script and Chromium
// follow; the data folder's name has a space and a non-ASCII letter, as a
// home folder may.

import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import { BrowserRun, ROOT, extensionId, scratchDir, waitFor, writeFile } from '../harness.mjs';
import { runSnippet, snippetFiles, snippetsOf } from '../snippets.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const NEWCOMER = path.join(here, '..', 'newcomer');

/** Every file under `dir`, relative to it. */
function filesUnder(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { recursive: true }).filter((f) => fs.statSync(path.join(dir, f)).isFile());
}

describe('dev-host.sh and a new extension using the packed client', () => {
  const scratch = scratchDir('dev-host-');
  const env = { ...process.env, XDG_CONFIG_HOME: path.join(scratch, 'config'), XDG_DATA_HOME: path.join(scratch, 'user data é') };
  const profile = path.join(env.XDG_CONFIG_HOME, 'chromium');
  // The checkout's own development copy, as the manifest names it (register sets it).
  let installDir;
  const manifestPath = path.join(profile, 'NativeMessagingHosts', 'com.ostrel.native_host.json');
  const script = path.join(ROOT, 'scripts', 'dev-host.sh');
  const devHost = (...args) => spawnSync('bash', [script, ...args], { env, encoding: 'utf8' });
  /** Starts dev-host.sh in a process group of its own; returns the child and a promise of its exit code. */
  const startDevHost = (args, childEnv = env) => {
    const child = spawn('bash', [script, ...args], { env: childEnv, detached: true, stdio: 'ignore' });
    return { child, exited: new Promise((resolve) => child.on('exit', resolve)) };
  };
  const id = extensionId(JSON.parse(fs.readFileSync(path.join(NEWCOMER, 'manifest.json'), 'utf8')).key);
  let run;

  before(() => {
    // The client as the npm package has it: packed, then unpacked. The
    // package's own build (prepack) is left out: scripts/test-browser.sh
    // built the client just before.
    const packed = path.join(scratch, 'package');
    fs.mkdirSync(packed);
    execFileSync('npm', ['pack', '--ignore-scripts', path.join(ROOT, 'clients', 'extension'), '--pack-destination', packed], { stdio: 'ignore' });
    execFileSync('tar', ['-xzf', path.join(packed, 'ostrel-extension-client-0.1.0.tgz'), '-C', packed]);
    const [first] = snippetsOf('README.md');
    run = new BrowserRun({ extension: NEWCOMER, client: path.join(packed, 'package', 'dist'), host: false, profile, files: snippetFiles(first.code) });
  });
  after(async () => {
    if (run) {
      const left = await run.stop();
      run.remove();
      assert.deepEqual(left, [], `still running: ${JSON.stringify(left, null, 1)}`);
    }
    if (!process.env.OSTREL_KEEP_SCRATCH) fs.rmSync(scratch, { recursive: true, force: true });
  });

  it('extension-id.sh gives the ID Chromium gives the extension, and refuses what has no key', () => {
    const extensionIdSh = (...args) => spawnSync('bash', [path.join(ROOT, 'scripts', 'extension-id.sh'), ...args], { encoding: 'utf8' });
    const key = JSON.parse(fs.readFileSync(path.join(NEWCOMER, 'manifest.json'), 'utf8')).key;
    for (const args of [[NEWCOMER], [path.join(NEWCOMER, 'manifest.json')], ['--key', key]]) {
      const result = extensionIdSh(...args);
      assert.deepEqual([result.status, result.stdout.trim()], [0, id], args.join(' '));
    }
    // arguments, exit status
    const refused = [
      [['--key', ''], 2],
      [['--key', 'not base64!'], 1],
      [[path.join(scratch, 'no such folder')], 1],
      [[], 2],
    ];
    for (const [args, status] of refused) {
      const result = extensionIdSh(...args);
      assert.deepEqual([result.status, result.stdout], [status, ''], args.join(' '));
    }
  });

  it('register writes the manifest where Chromium looks, a wrapper and a config.json', () => {
    const result = devHost('register', '--extension-id', id);
    assert.equal(result.status, 0, result.stderr);
    const manifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
    assert.deepEqual(manifest.allowed_origins, [`chrome-extension://${id}/`]);
    assert.equal(path.basename(manifest.path), 'host.sh');
    installDir = path.dirname(manifest.path);
    assert.equal(path.dirname(installDir), path.join(env.XDG_DATA_HOME, 'ostrel-dev-host'));
    const config = JSON.parse(fs.readFileSync(path.join(installDir, 'config.json'), 'utf8'));
    assert.equal(config.storage_dir, `Z:${path.join(installDir, 'records').replaceAll('/', '\\')}`);
    for (const usage of [['register'], ['register', '--extension-id', 'NOT-AN-ID'], ['register', '--extension-id', id, '--browser', 'lynx'], ['register', '--extension-id', id, '--user-data-dir', ''], ['nonsense']]) {
      assert.equal(devHost(...usage).status, 2, usage.join(' '));
    }
  });

  it('a register whose build fails shows the build errors and leaves the registration as it was', () => {
    const shim = path.join(scratch, 'failing-cmake');
    writeFile(path.join(shim, 'cmake'), '#!/bin/sh\necho "main.cc:1:1: error: injected"\nexit 1\n', 0o755);
    const registered = fs.readFileSync(manifestPath, 'utf8');
    const result = spawnSync('bash', [script, 'register', '--extension-id', 'a'.repeat(32)], {
      env: { ...env, PATH: `${shim}:${env.PATH}` },
      encoding: 'utf8',
    });
    assert.equal(result.status, 1, result.stderr);
    assert.match(result.stderr, /main\.cc:1:1: error: injected/);
    assert.equal(fs.readFileSync(manifestPath, 'utf8'), registered);
  });

  it("the new extension's service worker runs the README's example through the host", async (t) => {
    await run.start(); // with the first example as its service worker
    for (const [index, snippet] of snippetsOf('README.md').entries()) {
      const outcome = await runSnippet(run, snippet, { page: false, loaded: index === 0 });
      t.diagnostic(`${snippet.name}: ${outcome.worker.logs.join(' | ')}`);
      assert.deepEqual(outcome.worker.errors, [], snippet.name);
      assert.ok(outcome.worker.logs.length > 0, `${snippet.name} logged nothing`);
    }
  });

  it('status, save, load and delete work through the client from the package', async () => {
    const outcome = await run.evaluate(async () => {
      const { AGENT_SLOT, NativeHost, buildRecord } = globalThis.ostrel;
      const host = new NativeHost();
      const text = await buildRecord({ token: 'newcomer_token_0123456789', deviceId: 'dev-box', serverUrl: 'http://localhost:8080/', label: 'Dev' });
      const steps = [await host.status(AGENT_SLOT), await host.save(AGENT_SLOT, text), (await host.load(AGENT_SLOT)).value === text];
      host.close();
      return steps;
    });
    assert.deepEqual(outcome, [{ available: true, backend: 'windows-dpapi', present: true }, { present: true }, true]);
    const status = devHost('status');
    assert.equal(status.status, 0, status.stdout + status.stderr);
    assert.match(status.stdout, /records: 1 in /);
  });

  /** Runs unregister and checks that it left nothing of the registration. */
  function unregisterLeavesNothing() {
    const result = devHost('unregister');
    assert.equal(result.status, 0, result.stderr);
    assert.equal(fs.existsSync(installDir), false, 'the development copy is still there');
    assert.deepEqual(filesUnder(path.join(profile, 'NativeMessagingHosts')), []);
    assert.equal(fs.existsSync(path.join(profile, 'NativeMessagingHosts')), false);
    assert.deepEqual(filesUnder(env.XDG_DATA_HOME), []);
    assert.equal(devHost('status').status, 1);
  }

  it('unregister leaves nothing', async () => {
    await run.closeBrowser();
    unregisterLeavesNothing();
  });

  it('unregister also undoes a register killed just after it wrote the manifest', async () => {
    // A python3 that stalls once it has written the host manifest, where register is killed.
    const shim = path.join(scratch, 'shim');
    const python = execFileSync('sh', ['-c', 'command -v python3'], { encoding: 'utf8' }).trim();
    writeFile(
      path.join(shim, 'python3'),
      `#!/bin/sh\n'${python}' "$@"\nstatus=$?\ncase "$*" in *NativeMessagingHosts*) sleep 60 ;; esac\nexit $status\n`,
      0o755,
    );
    const register = startDevHost(['register', '--extension-id', id], { ...env, PATH: `${shim}:${env.PATH}` });
    await waitFor(() => fs.existsSync(manifestPath), 60000, 'register to write the manifest');
    process.kill(-register.child.pid, 'SIGKILL');
    await register.exited;
    unregisterLeavesNothing();
  });

  it('two registers at once leave one whole registration, which unregister removes', async () => {
    const other = path.join(scratch, 'other profile');
    const codes = await Promise.all(
      [['--user-data-dir', other], []].map((extra) => startDevHost(['register', '--extension-id', id, ...extra]).exited),
    );
    assert.deepEqual(codes, [0, 0]);
    const status = devHost('status');
    assert.equal(status.status, 0, status.stdout);
    unregisterLeavesNothing();
    assert.equal(fs.existsSync(path.join(other, 'NativeMessagingHosts')), false, 'a manifest is left in the other profile');
  });
});

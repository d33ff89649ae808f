// The extension client in a real Firefox ESR against the real Linux host and
// a private gnome-keyring. One browser for the whole file; the cases run in
// order and the last one checks that nothing is left running.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';

import { waitFor } from '../../harness.mjs';
import { ADDON_ID, FirefoxRun, inPage, OTHER_ID } from '../harness.mjs';

const MODES = ['oneShot', 'session'];
const BACKEND = 'linux-secret-service';
const TOKEN = 'firefox_token_0123456789abcdef';
const UPDATES_PER_PAGE = 20;

describe('extension client in Firefox with the Linux host', () => {
  const run = new FirefoxRun();
  let stopped = false;

  before(() => run.start());
  after(async () => {
    if (!stopped) await run.stop();
    run.remove();
  });

  it('status, save, load and delete from the background script, in both calling modes', async () => {
    for (const mode of MODES) {
      const outcome = await run.evaluate(
        async (background, { mode, token }) => {
          const { NativeHost, buildRecord, profileSlot } = background.ostrel;
          const host = new NativeHost({ mode });
          const slot = profileSlot(mode === 'session' ? '0123456789abcdef0123456789abcdef' : 'fedcba9876543210fedcba9876543210');
          const text = await buildRecord({ token, deviceId: 'device-é', serverUrl: 'https://agents.example.com/v1', label: 'Büro \u2028' });
          const steps = { text };
          steps.empty = await host.status(slot);
          steps.save = await host.save(slot, text);
          steps.load = await host.load(slot);
          steps.full = await host.status(slot);
          steps.delete = await host.delete(slot);
          steps.gone = await host.load(slot);
          host.close();
          return steps;
        },
        { mode, token: TOKEN },
      );
      assert.deepEqual(outcome.empty, { available: true, backend: BACKEND, present: false }, mode);
      assert.deepEqual(outcome.save, { present: true }, mode);
      assert.deepEqual(outcome.load, { present: true, value: outcome.text }, mode);
      assert.deepEqual(outcome.full, { available: true, backend: BACKEND, present: true }, mode);
      assert.deepEqual(outcome.delete, { present: false }, mode);
      assert.deepEqual(outcome.gone, { present: false, value: null }, mode);
    }
  });

  it(`${UPDATES_PER_PAGE} concurrent updates from each of two pages raise a counter to ${2 * UPDATES_PER_PAGE}`, async () => {
    const pages = [run.firstPage, await run.page()];
    await run.evaluate(async (background, token) => {
      const { AGENT_SLOT, NativeHost, buildRecord } = background.ostrel;
      const host = new NativeHost();
      await host.save(AGENT_SLOT, await buildRecord({ token, deviceId: 'd', serverUrl: 'https://a.example', label: 'n=0' }));
      host.close();
    }, TOKEN);
    const results = await Promise.all(
      pages.map((page) =>
        inPage(
          page,
          async (global, count) => {
            const { AGENT_SLOT, NativeHost } = global.ostrel;
            const host = new NativeHost();
            const raise = (text) => {
              const record = JSON.parse(text);
              record.label = `n=${Number(/^n=(\d+)$/.exec(record.label)[1]) + 1}`;
              return JSON.stringify(record);
            };
            const outcomes = await Promise.all(Array.from({ length: count }, () => global.settle(host.update(AGENT_SLOT, raise))));
            host.close();
            return outcomes.filter((o) => o.error).map((o) => `${o.error.name}: ${o.error.message}`);
          },
          UPDATES_PER_PAGE,
        ),
      ),
    );
    assert.deepEqual(results, [[], []]);
    const label = await run.evaluate(async (background) => {
      const { AGENT_SLOT, NativeHost, parseRecord } = background.ostrel;
      const host = new NativeHost({ mode: 'oneShot' });
      const { value } = await host.load(AGENT_SLOT);
      await host.delete(AGENT_SLOT);
      return parseRecord(value).label;
    });
    assert.equal(label, `n=${2 * UPDATES_PER_PAGE}`, 'an update was lost');
  });

  // Every way the installation can be missing or broken, as Firefox reports it: the error's kind
  // and message in each mode, and isNotSetUp true for all. docs/protocol.md ("Not set up") holds
  // the same table.
  it('every missing or broken installation is "not set up", in both modes', async (t) => {
    const NOT_FOUND = 'No such native application com.ostrel.native_host';
    const UNEXPECTED = 'An unexpected error occurred';
    const unavailable = { name: 'HostUnavailableError', message: { oneShot: NOT_FOUND, session: NOT_FOUND } };
    // Firefox could not start the program: its generic text in both modes.
    const notStarted = { name: 'HostExitedError', message: { oneShot: UNEXPECTED, session: UNEXPECTED } };
    // The program ran and ended with nothing written: a session port ends without a text.
    const ended = { name: 'HostExitedError', message: { oneShot: UNEXPECTED, session: 'Native host has exited.' } };
    const hostError = (code, message) => ({ name: 'HostError', code, message: { oneShot: message, session: message } });
    const config = (text) => () => fs.writeFileSync(run.configPath, text);
    // name, what is broken, what each mode reports
    const cases = [
      { name: 'no host manifest', change: () => fs.rmSync(run.manifestPath), error: unavailable },
      { name: 'the manifest does not list the add-on', change: () => run.changeManifest({ allowed_extensions: [OTHER_ID] }), error: unavailable },
      { name: 'the manifest is not JSON', change: () => fs.writeFileSync(run.manifestPath, '{'), error: unavailable },
      { name: 'the manifest names another host', change: () => run.changeManifest({ name: 'com.example.other' }), error: unavailable },
      { name: 'the manifest gives a relative path', change: () => run.changeManifest({ path: 'native-host' }), error: unavailable },
      { name: 'the host program is missing', change: () => run.changeManifest({ path: `${run.hostDir}/missing` }), error: notStarted },
      { name: 'the host program is not executable', change: () => fs.chmodSync(run.program, 0o644), undo: () => fs.chmodSync(run.program, 0o755), error: notStarted },
      { name: 'the host program exits at once', change: () => run.changeManifest({ path: run.hostScript('broken.sh', 'exit 127') }), error: ended },
      { name: 'no config.json', change: () => fs.rmSync(run.configPath), error: hostError('INVALID_CONFIG', 'The installed native host configuration is unavailable.') },
      { name: 'config.json is not JSON', change: config('{'), error: hostError('INVALID_CONFIG', 'The installed native host configuration is invalid.') },
      { name: 'config.json does not list the add-on', change: config(JSON.stringify({ allowed_extensions: [OTHER_ID], storage_dir: run.store })), error: hostError('UNAUTHORIZED_CALLER', 'This browser extension is not approved for this native host.') },
      { name: 'no session bus for the Secret Service', change: () => run.changeManifest({ path: run.hostScript('no-bus.sh', `DBUS_SESSION_BUS_ADDRESS=unix:path=${run.dir}/no-bus exec '${run.program}' "$@"`) }), error: hostError('STORAGE_UNAVAILABLE', 'No session bus is available for the Secret Service.') },
    ];
    const measured = [];
    for (const c of cases) {
      c.change();
      try {
        for (const mode of MODES) {
          const { error } = await run.evaluate(
            (background, mode) => background.settle(new background.ostrel.NativeHost({ mode }).status('agent')),
            mode,
          );
          const message = error.browserMessage ?? error.message;
          measured.push(`${c.name} | ${mode} | ${error.name} | ${error.code ?? ''} | ${message}`);
          const got = { name: error.name, message };
          const expected = { name: c.error.name, message: c.error.message[mode] };
          if (c.error.code) [got.code, expected.code] = [error.code, c.error.code];
          assert.deepEqual(got, expected, `${c.name}, ${mode}`);
          assert.equal(error.notSetUp, true, `${c.name}, ${mode}: isNotSetUp`);
          const outcome = { HostError: 'answered', HostExitedError: 'unknown', HostUnavailableError: 'not-sent' }[error.name];
          assert.equal(error.outcome, outcome, `${c.name}, ${mode}`);
        }
      } finally {
        c.undo?.();
        run.register();
      }
    }
    for (const line of measured) t.diagnostic(line);
  });

  it('a host killed during a session is "host exited", not "not set up", and the next call starts a new host', async () => {
    await run.evaluate(async (background) => {
      background.victim = new background.ostrel.NativeHost({ idleMs: 60000 });
      await background.victim.status('agent');
    });
    const [host] = await run.waitForHosts(1);
    process.kill(host.pid, 'SIGSTOP');
    await run.evaluate((background) => {
      background.pending = background.settle(background.victim.load('agent'));
    });
    process.kill(host.pid, 'SIGKILL');
    const { error } = await run.evaluate((background) => background.pending);
    assert.deepEqual([error.name, error.op, error.outcome, error.notSetUp], ['HostExitedError', 'load', 'unknown', false]);
    const next = await run.evaluate(async (background) => {
      const result = await background.victim.status('agent');
      background.victim.close();
      return result;
    });
    assert.equal(next.available, true);
  });

  it('the Windows host under Wine, registered by scripts/dev-host.sh: status, save, load and delete in both modes', async () => {
    const said = run.registerWine();
    assert.ok(said.includes(`registered com.ostrel.native_host for ${ADDON_ID}\n  manifest: ${run.manifestPath}\n`), said);
    try {
      for (const mode of MODES) {
        const outcome = await run.evaluate(
          async (background, { mode, token }) => {
            const { AGENT_SLOT, NativeHost, buildRecord } = background.ostrel;
            const host = new NativeHost({ mode });
            const text = await buildRecord({ token, deviceId: 'd', serverUrl: 'https://a.example', label: 'under Wine' });
            const steps = { text };
            steps.empty = await host.status(AGENT_SLOT);
            steps.save = await host.save(AGENT_SLOT, text);
            steps.load = await host.load(AGENT_SLOT);
            steps.delete = await host.delete(AGENT_SLOT);
            host.close();
            return steps;
          },
          { mode, token: TOKEN },
        );
        assert.deepEqual(outcome.empty, { available: true, backend: 'windows-dpapi', present: false }, mode);
        assert.deepEqual(outcome.save, { present: true }, mode);
        assert.deepEqual(outcome.load, { present: true, value: outcome.text }, mode);
        assert.deepEqual(outcome.delete, { present: false }, mode);
      }
    } finally {
      run.unregisterWine();
      run.register();
    }
  });

  // Firefox's content scripts have no native messaging either; the background script relays for
  // them (e2e/browser/relay/content.js, as in Chromium), and for extension pages that ask.
  it('a content script is told it cannot reach the host itself, and reaches it through the relay', async () => {
    const page = await run.webPage();
    try {
      const text = await waitFor(() => page.evaluate(() => document.documentElement.dataset.ostrel), 30000, "the content script's outcome");
      const outcome = JSON.parse(text);
      assert.deepEqual([outcome.direct.error?.kind, outcome.direct.error?.notSetUp], ['context', false], JSON.stringify(outcome.direct));
      assert.match(outcome.direct.error.message, /offscreen documents and content scripts have none/);
      assert.deepEqual(outcome.update, { value: { present: false, value: null } }, JSON.stringify(outcome.update));
      assert.deepEqual(outcome.status, { value: { available: true, backend: BACKEND, present: false } }, JSON.stringify(outcome.status));
    } finally {
      await page.close();
    }
  });

  it("through the relay from a page: calls in both modes, and Firefox's texts for a missing host and one that exits at once", async () => {
    const through = (mode) =>
      inPage(
        run.firstPage,
        async (global, { mode, token }) => {
          const { AGENT_SLOT, NativeHost, buildRecord } = global.ostrel;
          const host = new NativeHost({ relay: true, mode });
          const text = await buildRecord({ token, deviceId: 'd', serverUrl: 'https://a.example', label: 'relayed' });
          const steps = { text };
          for (const [name, call] of [['save', () => host.save(AGENT_SLOT, text)], ['load', () => host.load(AGENT_SLOT)], ['delete', () => host.delete(AGENT_SLOT)]]) {
            steps[name] = await global.settle(call());
          }
          host.close();
          return steps;
        },
        { mode, token: TOKEN },
      );
    for (const mode of MODES) {
      const steps = await through(mode);
      assert.deepEqual(steps.save, { value: { present: true } }, mode);
      assert.deepEqual(steps.load, { value: { present: true, value: steps.text } }, mode);
      assert.deepEqual(steps.delete, { value: { present: false } }, mode);
    }
    const NOT_FOUND = 'No such native application com.ostrel.native_host';
    const UNEXPECTED = 'An unexpected error occurred';
    // name, what is broken, the error in each mode: [name, browserMessage or message]
    const cases = [
      { name: 'no host manifest', change: () => fs.rmSync(run.manifestPath), error: { oneShot: ['HostUnavailableError', NOT_FOUND], session: ['HostUnavailableError', NOT_FOUND] } },
      { name: 'the host exits at once', change: () => run.changeManifest({ path: run.hostScript('broken.sh', 'exit 127') }), error: { oneShot: ['HostExitedError', UNEXPECTED], session: ['HostExitedError', 'Native host has exited.'] } },
    ];
    for (const c of cases) {
      c.change();
      try {
        for (const mode of MODES) {
          const { save } = await through(mode);
          assert.deepEqual([save.error?.name, save.error?.browserMessage ?? save.error?.message, save.error?.notSetUp], [...c.error[mode], true], `${c.name}, ${mode}`);
        }
      } finally {
        run.register();
      }
    }
  });

  it('leaves no host, browser, keyring or Wine process running', async () => {
    stopped = true;
    const left = await run.stop();
    assert.deepEqual(left, [], `still running: ${JSON.stringify(left, null, 1)}`);
  });
});

// The extension client in a real Chromium against each real host: the
// Windows host under Wine and the Linux host with a private keyring. One
// browser per host; the cases run in order and the last one checks that
// nothing is left running.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';

import { codeOf, recordCases } from '../../../clients/extension/test/record_cases.mjs';
import { BrowserRun, OTHER_ORIGIN, PLATFORMS, waitFor } from '../harness.mjs';

const MODES = ['oneShot', 'session'];
const TOKEN = 'e2e_token_0123456789abcdef';
const NOT_APPROVED = 'This browser extension is not approved for this native host.';

for (const platform of Object.keys(PLATFORMS)) describe(`extension client with the real ${platform} host`, () => {
  const run = new BrowserRun({ platform });
  let stopped = false;

  before(() => run.start());
  after(async () => {
    if (!stopped) await run.stop();
    run.remove();
  });

  it('status, save, load and delete in both calling modes, with a record made in the browser', async () => {
    for (const mode of MODES) {
      const outcome = await run.evaluate(
        async ({ mode, token }) => {
          const { NativeHost, buildRecord, parseRecord, profileSlot } = globalThis.ostrel;
          const host = new NativeHost({ mode });
          const slot = profileSlot(mode === 'session' ? '0123456789abcdef0123456789abcdef' : 'fedcba9876543210fedcba9876543210');
          // Characters the host escapes in its responses, and non-ASCII text.
          const text = await buildRecord({
            token, deviceId: 'device-é', serverUrl: 'https://agents.example.com/v1', label: 'Büro <Laptop> & Co \u2028', code: '42',
          });
          const steps = {};
          steps.empty = await host.status(slot);
          steps.save = await host.save(slot, text);
          steps.load = await host.load(slot);
          steps.full = await host.status(slot);
          steps.delete = await host.delete(slot);
          steps.gone = await host.load(slot);
          const parsed = parseRecord(steps.load.value);
          const keys = await globalThis.ostrel.importAgentKeys(parsed);
          host.close();
          return { text, steps, label: parsed.label, keyType: keys.privateKey.algorithm.name };
        },
        { mode, token: TOKEN },
      );
      const { text, steps } = outcome;
      assert.deepEqual(steps.empty, { available: true, backend: run.backend, present: false }, mode);
      assert.deepEqual(steps.save, { present: true }, mode);
      assert.equal(steps.load.present, true, mode);
      assert.equal(steps.load.value, text, `${mode}: the loaded record differs from the saved one`);
      assert.equal(Buffer.compare(Buffer.from(steps.load.value), Buffer.from(text)), 0);
      assert.deepEqual(steps.full, { available: true, backend: run.backend, present: true }, mode);
      assert.deepEqual(steps.delete, { present: false }, mode);
      assert.deepEqual(steps.gone, { present: false, value: null }, mode);
      assert.equal(outcome.label, 'Büro <Laptop> & Co \u2028');
      assert.equal(outcome.keyType, 'ECDH');
    }
  });

  if (platform === 'linux') {
    it("a record saved through the client is the Secret Service item's secret, and delete removes the item", async () => {
      const slot = 'agent-0123456789abcdef0123456789abcdef';
      const text = await run.evaluate(
        async ({ slot, token }) => {
          const { NativeHost, buildRecord } = globalThis.ostrel;
          const host = new NativeHost();
          const record = await buildRecord({ token, deviceId: 'device-é', serverUrl: 'https://agents.example.com/v1', label: 'Büro <Laptop>' });
          await host.save(slot, record);
          host.close();
          return record;
        },
        { slot, token: TOKEN },
      );
      assert.equal(run.storedSecret(slot), text);
      assert.equal(run.storedSecret('agent'), null, 'only the saved slot has an item');
      await run.evaluate((slot) => new globalThis.ostrel.NativeHost({ mode: 'oneShot' }).delete(slot), slot);
      assert.equal(run.storedSecret(slot), null);
    });

    it("the installer's status of this installation starts its host as Chromium does and finds it complete", () => {
      const status = spawnSync(run.installer, ['status'], { env: run.installEnv, encoding: 'utf8' });
      assert.equal(status.status, 0, status.stdout + status.stderr);
    });
  }

  it('serves a burst of session calls from one host process', async () => {
    await run.evaluate(async () => {
      globalThis.burst = new globalThis.ostrel.NativeHost({ idleMs: 60000 });
      for (let i = 0; i < 5; i++) await globalThis.burst.status('agent');
    });
    assert.equal(run.hosts().length, 1);
    await run.evaluate(() => globalThis.burst.close());
    await waitFor(() => run.hosts().length === 0, 10000, 'the session host to exit');
  });

  it('retries saves and deletes while another connection loads the same slot in a tight loop', async (t) => {
    const outcome = await run.evaluate(async (token) => {
      const { NativeHost, buildRecord, AGENT_SLOT } = globalThis.ostrel;
      const loader = new NativeHost();
      const text = await buildRecord({ token, deviceId: 'd', serverUrl: 'https://a.example', label: 'contended' });
      let stop = false;
      let loads = 0;
      const loop = (async () => {
        while (!stop) {
          await loader.load(AGENT_SLOT);
          loads++;
        }
      })();
      async function rounds(retry) {
        const writer = new NativeHost({ retry });
        const failures = [];
        for (let i = 0; i < 15; i++) {
          for (const call of [() => writer.save(AGENT_SLOT, text), () => writer.delete(AGENT_SLOT)]) {
            const { error } = await globalThis.settle(call());
            if (error) failures.push(`${error.op}: ${error.message}`);
          }
        }
        writer.close();
        return failures;
      }
      const withoutRetry = await rounds(false);
      const withRetry = await rounds(undefined);
      stop = true;
      await loop;
      loader.close();
      return { withoutRetry, withRetry, loads };
    }, TOKEN);
    t.diagnostic(`without retry ${outcome.withoutRetry.length} of 30 calls failed; ${outcome.loads} loads ran meanwhile`);
    for (const failure of new Set(outcome.withoutRetry)) {
      assert.ok(
        [
          'save: Cannot replace the protected agent record.',
          'delete: The agent connection could not be verified after removal.',
        ].includes(failure),
        failure,
      );
    }
    assert.deepEqual(outcome.withRetry, [], 'with the retry every save and delete succeeds');
    assert.ok(outcome.loads > 30, `the loader ran ${outcome.loads} loads`);
  });

  // Every way the installation can be missing or broken, as this browser reports it: the error's
  // kind and message in each mode, and isNotSetUp true for all. docs/protocol.md ("Not set up")
  // holds the same table.
  it('every missing or broken installation is "not set up", in both modes', async (t) => {
    // A program that cannot run: the browser sees its pipes close, and which of its two texts it
    // reports depends on which it notices first.
    const EXITED = { name: 'HostExitedError', message: ['Native host has exited.', 'Error when communicating with the native messaging host.'] };
    const config = (text) => () => fs.writeFileSync(run.configPath, text);
    const manifestText = (text) => () => fs.writeFileSync(run.hostManifestPath, text);
    const hostError = (code, message) => ({ name: 'HostError', code, message });
    // name, what is broken, what each mode reports (the same in both)
    const cases = [
      { name: 'no host manifest', change: () => fs.rmSync(run.hostManifestPath), error: { name: 'HostUnavailableError', message: 'Specified native messaging host not found.' } },
      { name: 'the manifest does not list the extension', change: () => run.writeHostManifest([OTHER_ORIGIN]), error: { name: 'HostUnavailableError', message: 'Access to the specified native messaging host is forbidden.' } },
      { name: 'the manifest is not JSON', change: manifestText('{'), error: { name: 'HostUnavailableError', message: 'Specified native messaging host not found.' } },
      { name: 'the manifest names another host', change: manifestText(JSON.stringify({ name: 'com.example.other', path: run.wrapper, type: 'stdio', allowed_origins: [run.origin] })), error: { name: 'HostUnavailableError', message: 'Specified native messaging host not found.' } },
      { name: 'the manifest gives a relative path', change: () => run.writeHostManifest([run.origin], 'host.sh'), error: { name: 'HostUnavailableError', message: 'Specified native messaging host not found.' } },
      { name: 'the host program is missing', change: () => run.writeHostManifest([run.origin], `${run.hostDir}/missing.sh`), error: { name: 'HostUnavailableError', message: 'Specified native messaging host not found.' } },
      { name: 'the host program is not executable', change: () => fs.chmodSync(run.wrapper, 0o644), undo: () => fs.chmodSync(run.wrapper, 0o755), error: EXITED },
      { name: 'the host program fails at once (no Wine, no executable)', change: () => run.writeHostManifest([run.origin], run.hostScript('broken.sh', 'exit 127')), error: EXITED },
      { name: 'no config.json', change: () => fs.rmSync(run.configPath), error: hostError('INVALID_CONFIG', 'The installed native host configuration is unavailable.') },
      { name: 'config.json is not JSON', change: config('{'), error: hostError('INVALID_CONFIG', 'The installed native host configuration is invalid.') },
      { name: 'config.json does not list the extension', change: () => run.writeConfig([OTHER_ORIGIN]), error: hostError('UNAUTHORIZED_CALLER', NOT_APPROVED) },
    ];
    const measured = [];
    for (const c of cases) {
      c.change();
      try {
        for (const mode of MODES) {
          const { error } = await run.evaluate(
            (mode) => globalThis.settle(new globalThis.ostrel.NativeHost({ mode }).status('agent')),
            mode,
          );
          measured.push(`${c.name} | ${mode} | ${error.name} | ${error.code ?? ''} | ${error.browserMessage ?? error.message}`);
          const message = error.browserMessage ?? error.message;
          const got = { name: error.name, message: [c.error.message].flat().includes(message) ? c.error.message : message };
          if (c.error.code) got.code = error.code;
          assert.deepEqual(got, c.error, `${c.name}, ${mode}`);
          assert.equal(error.notSetUp, true, `${c.name}, ${mode}: isNotSetUp`);
          const outcome = { HostError: 'answered', HostExitedError: 'unknown', HostUnavailableError: 'not-sent' }[error.name];
          assert.equal(error.outcome, outcome, `${c.name}, ${mode}`);
        }
      } finally {
        c.undo?.();
        run.writeHostManifest([run.origin]);
        run.writeConfig([run.origin]);
      }
    }
    for (const line of measured) t.diagnostic(line);
  });

  it('a host that never answers times out in both modes; a session is closed', async () => {
    run.writeHostManifest([run.origin], run.hostScript('silent.sh', '# Never answers; ends with the browser.\nwhile kill -0 "$PPID" 2>/dev/null; do sleep 0.2; done'));
    try {
      for (const mode of MODES) {
        const outcome = await run.evaluate(async (mode) => {
          const { NativeHost, AGENT_SLOT } = globalThis.ostrel;
          const host = new NativeHost({ mode, timeoutMs: 1500 });
          const [save, load] = await Promise.all([
            globalThis.settle(host.save(AGENT_SLOT, '{}')),
            globalThis.settle(host.load('agent-0123456789abcdef0123456789abcdef')),
          ]);
          return { save: save.error, load: load.error };
        }, mode);
        for (const error of [outcome.save, outcome.load]) {
          assert.equal(error.name, 'HostTimeoutError', `${mode}: ${error.message}`);
          assert.deepEqual([error.outcome, error.notSetUp], ['unknown', false], mode);
        }
        assert.match(outcome.save.message, /load the slot to learn its outcome/);
      }
    } finally {
      run.writeHostManifest([run.origin]);
      // The browser keeps waiting on the one-shot call's silent host: end it.
      for (const p of run.hosts().filter((p) => p.cmdline.includes('silent.sh'))) process.kill(p.pid);
      await waitFor(() => run.hosts().length === 0, 10000, 'the silent hosts to end');
    }
  });

  it("validateRecord gives the host's own decision on every record of the shared table", async (t) => {
    const cases = await recordCases();
    const results = await run.evaluate(async (cases) => {
      const { NativeHost, validateRecord } = globalThis.ostrel;
      const host = new NativeHost({ idleMs: 60000, retry: false });
      const slot = 'agent-00000000000000000000000000000001';
      const out = [];
      for (const c of cases) {
        const client = await globalThis.settle(validateRecord(c.text));
        const saved = await globalThis.settle(host.save(slot, c.text));
        out.push({ name: c.name, client: client.error ?? null, host: saved.error ?? null });
      }
      await host.delete(slot);
      host.close();
      return out;
    }, cases.map(({ name, text }) => ({ name, text })));
    for (const [i, r] of results.entries()) {
      const expected = cases[i].message;
      const host = r.host && { code: r.host.code, message: r.host.message };
      const client = r.client && { code: r.client.code, message: r.client.hostMessage };
      assert.deepEqual(client, host, `${r.name}: the client said ${r.client?.message}`);
      assert.deepEqual(host, expected && { code: codeOf(expected), message: expected }, `${r.name}: the host`);
    }
    t.diagnostic(`${results.length} records, ${results.filter((r) => r.host).length} refused, the same decision from both`);
  });

  it('an oversize record is refused by the host, and the session goes on', async () => {
    const outcome = await run.evaluate(async () => {
      const host = new globalThis.ostrel.NativeHost();
      const text = `{"v":1,"label":"${'a'.repeat(65537 - '{"v":1,"label":""}'.length)}"}`;
      const refused = await globalThis.settle(host.save('agent', text));
      const after = await globalThis.settle(host.status('agent'));
      host.close();
      return { size: new TextEncoder().encode(text).length, refused: refused.error, after };
    });
    assert.equal(outcome.size, 65537);
    assert.equal(outcome.refused.name, 'HostError');
    assert.equal(outcome.refused.code, 'INVALID_VALUE');
    assert.equal(outcome.refused.message, 'The agent record exceeds 64 KiB.');
    assert.equal(outcome.refused.attempts, 1);
    assert.equal(outcome.after.value.present, false);
  });

  it('a host killed during a session surfaces as "host exited", and the next call starts a new host', async () => {
    await run.evaluate(async () => {
      globalThis.victim = new globalThis.ostrel.NativeHost({ idleMs: 60000 });
      await globalThis.victim.status('agent');
    });
    const [host] = await waitFor(() => run.hosts().length === 1 && run.hosts(), 10000, 'the session host');
    // Stopped first, so the call below is surely waiting when the host dies.
    process.kill(host.pid, 'SIGSTOP');
    await run.evaluate(() => {
      globalThis.pending = globalThis.settle(globalThis.victim.load('agent'));
    });
    process.kill(host.pid, 'SIGKILL');
    const { error } = await run.evaluate(() => globalThis.pending);
    assert.equal(error.name, 'HostExitedError', error.message);
    assert.deepEqual([error.kind, error.op, error.outcome, error.notSetUp], ['exited', 'load', 'unknown', false]);
    const next = await run.evaluate(async () => {
      const result = await globalThis.victim.status('agent');
      globalThis.victim.close();
      return result;
    });
    assert.equal(next.available, true);
  });

  it(`leaves no host or ${platform === 'linux' ? 'keyring' : 'Wine'} process running`, async () => {
    stopped = true;
    const left = await run.stop();
    assert.deepEqual(left, [], `still running: ${JSON.stringify(left, null, 1)}`);
  });
});

// An offscreen document and a content script, which have no native
// messaging of their own, call each real host (Windows under Wine, and
// Linux) through their service worker's relay: each is told so when it
// tries directly, and through the relay every call, error and abort works as
// it does in the service worker. Also: a session call aborted with no time
// limit ends its host process.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { BrowserRun, EXAMPLE_EXTENSION, PLATFORMS, RELAY_EXTENSION, waitFor } from '../harness.mjs';

const TOKEN = 'relay_token_0123456789abcdef';

for (const platform of Object.keys(PLATFORMS)) describe(`an offscreen document and a content script through the relay, with the real ${platform} host`, () => {
  const run = new BrowserRun({
    platform,
    extension: RELAY_EXTENSION,
    files: { 'test_hooks.js': fs.readFileSync(path.join(EXAMPLE_EXTENSION, 'test_hooks.js'), 'utf8') },
  });

  before(async () => {
    await run.start();
    await run.evaluate(() => globalThis.openOffscreen());
  });
  after(async () => {
    const left = await run.stop();
    run.remove();
    assert.deepEqual(left, [], `still running: ${JSON.stringify(left, null, 1)}`);
  });

  const record = () =>
    run.evaluate(
      (token) => globalThis.ostrel.buildRecord({ token, deviceId: 'offscreen-1', serverUrl: 'https://agents.example.com/v1', label: 'Offscreen' }),
      TOKEN,
    );

  it('called directly, the offscreen document is told it cannot reach the host, not that the host is not set up', async () => {
    const { error } = await run.evaluate(() => globalThis.inOffscreen('direct'));
    assert.deepEqual([error.name, error.kind, error.outcome, error.notSetUp], ['ContextError', 'context', 'not-sent', false], error.message);
    assert.match(error.message, /offscreen documents and content scripts have none/);
  });

  it('status, save, load and delete through the relay, in both calling modes', async () => {
    const text = await record();
    for (const mode of ['session', 'oneShot']) {
      const steps = await run.evaluate(({ mode, text }) => globalThis.inOffscreen('calls', { mode, text }), { mode, text });
      for (const [name, outcome] of Object.entries(steps)) assert.equal(outcome.error, undefined, `${mode} ${name}: ${outcome.error?.message}`);
      assert.deepEqual(steps.save.value, { present: true }, mode);
      assert.equal(steps.load.value.value, text, `${mode}: the loaded record differs from the saved one`);
      assert.deepEqual(steps.status.value, { available: true, backend: run.backend, present: true }, mode);
      assert.deepEqual(steps.delete.value, { present: false }, mode);
    }
  });

  it('an update whose function never settles, aborted after 500 ms, rejects within 1 s; the next update of the slot completes', { timeout: 60000 }, async (t) => {
    const outcome = await run.evaluate((text) => globalThis.inOffscreen('stuckUpdate', text), await record());
    t.diagnostic(`settled ${outcome.settledMs} ms after the abort`);
    assert.deepEqual([outcome.stuck.error?.kind, outcome.stuck.error?.outcome], ['aborted', 'not-sent'], JSON.stringify(outcome.stuck));
    assert.ok(outcome.settledMs < 1000, `settled ${outcome.settledMs} ms after the abort`);
    assert.equal(outcome.next.error, undefined, outcome.next.error?.message);
    assert.match(outcome.next.value.value, /"label":"relayed"/);
  });

  it('a content script is told it cannot reach the host itself, and reaches it through the relay', { timeout: 60000 }, async () => {
    await run.context.route('http://relay.test/**', (route) =>
      route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>A web page</title>' }),
    );
    const page = await run.context.newPage();
    try {
      await page.goto('http://relay.test/');
      const text = await waitFor(() => page.evaluate(() => document.documentElement.dataset.ostrel), 30000, "the content script's outcome");
      const outcome = JSON.parse(text);
      assert.deepEqual([outcome.direct.error?.kind, outcome.direct.error?.notSetUp], ['context', false], JSON.stringify(outcome.direct));
      assert.match(outcome.direct.error.message, /offscreen documents and content scripts have none/);
      assert.deepEqual(outcome.update, { value: { present: false, value: null } }, JSON.stringify(outcome.update));
      assert.deepEqual(outcome.status.value, { available: true, backend: run.backend, present: false }, JSON.stringify(outcome.status));
    } finally {
      await page.close();
    }
  });

  it('a session call aborted with no time limit ends its host process', { timeout: 60000 }, async () => {
    run.writeHostManifest([run.origin], run.hostScript('silent.sh', '# Never answers; ends with the browser.\nwhile kill -0 "$PPID" 2>/dev/null; do sleep 0.2; done'));
    try {
      await run.evaluate(() => {
        globalThis.hung = new AbortController();
        const host = new globalThis.ostrel.NativeHost({ timeoutMs: Infinity });
        globalThis.hungCall = globalThis.settle(host.load('agent', { signal: globalThis.hung.signal }));
      });
      await waitFor(() => run.hosts().some((p) => p.cmdline.includes('silent.sh')), 10000, 'the silent host to start');
      const { error } = await run.evaluate(() => {
        globalThis.hung.abort();
        return globalThis.hungCall;
      });
      assert.deepEqual([error.kind, error.outcome], ['aborted', 'unknown']);
      await waitFor(() => !run.hosts().some((p) => p.cmdline.includes('silent.sh')), 15000, 'the aborted session host to end');
    } finally {
      run.writeHostManifest([run.origin]);
    }
  });
});

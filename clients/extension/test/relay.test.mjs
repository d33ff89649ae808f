// The relay: a context without native messaging (an offscreen document, a
// content script) calls the host through the service worker, with the
// host's answers and the browser's errors as they are, the slot locks held
// in the service worker, and aborts that end the host's port.

import assert from 'node:assert/strict';
import { afterEach, describe, it } from 'node:test';

import { CallAbortedError, ContextError, HostError, HostExitedError, HostUnavailableError, isNotSetUp, NativeHost, serveRelay } from '../dist/index.js';
import { failure, FakeBrowserRuntime, FakeLocks, FakeMessaging, FakeRuntime, ok, settleEvents, storageHost } from './fake_runtime.mjs';

const SLOT = 'agent';

/**
 * A service worker serving the relay over `native`, and a way to make NativeHosts in other contexts.
 * @param {FakeRuntime} native
 * @param {{ serve?: boolean, contentScripts?: boolean, locks?: FakeLocks }} [options]
 */
function extension(native, { serve = true, contentScripts, locks = new FakeLocks() } = {}) {
  const messaging = new FakeMessaging();
  const stop = serve
    ? serveRelay({ runtime: messaging.server(native), locks, ...(contentScripts !== undefined && { contentScripts }) })
    : () => {};
  /** A NativeHost with { relay: true } in a context at `url` (by default the extension's offscreen document). */
  const context = (options = {}, url) => {
    globalThis.chrome = { runtime: messaging.client(url) };
    try {
      return new NativeHost({ relay: true, ...options });
    } finally {
      delete globalThis.chrome;
    }
  };
  return { messaging, locks, context, stop };
}

describe('relay through the service worker', () => {
  afterEach(() => delete globalThis.chrome);

  for (const mode of ['session', 'oneShot']) {
    it(`${mode}: status, save, load and delete from an offscreen document, answers and errors as they are`, async () => {
      // Answers at once, on a port or as a one-shot reply.
      const slots = new Map();
      const native = new FakeRuntime(({ op, slot, value }) => {
        if (op === 'save') slots.set(slot, value);
        if (op === 'delete') slots.delete(slot);
        return op === 'load' ? ok.load(slots.get(slot) ?? null) : op === 'status' ? ok.status(slots.has(slot)) : ok[op]();
      });
      const { context } = extension(native);
      const host = context({ mode });
      assert.deepEqual(await host.save(SLOT, '{"v":1}'), { present: true });
      assert.deepEqual(await host.load(SLOT), { present: true, value: '{"v":1}' });
      assert.deepEqual(await host.status(SLOT), { available: true, backend: 'windows-dpapi', present: true });
      assert.deepEqual(await host.delete(SLOT), { present: false });
      assert.equal(native.ports.length + native.oneShots.length > 0, true, 'the service worker called the host');

      native.host = () => failure('INVALID_VALUE', 'The agent record exceeds 64 KiB.');
      const refused = await failureOf(host.save(SLOT, '{}'));
      assert.ok(refused instanceof HostError);
      assert.deepEqual([refused.code, refused.outcome], ['INVALID_VALUE', 'answered']);

      const NOT_FOUND = 'Specified native messaging host not found.';
      native.host = (message, port) => (port ? port.hostDisconnect(NOT_FOUND) : { lastError: NOT_FOUND });
      host.close();
      const missing = await failureOf(host.status(SLOT));
      assert.ok(missing instanceof HostUnavailableError, String(missing));
      assert.deepEqual([missing.browserMessage, isNotSetUp(missing)], [NOT_FOUND, true]);
      host.close();
    });
  }

  it("in Firefox the relay passes on its browser.runtime's texts, in both modes", async () => {
    const NOT_FOUND = 'No such native application com.ostrel.native_host';
    const native = new FakeBrowserRuntime((message, port) => (port ? port.hostDisconnect(NOT_FOUND) : { lastError: NOT_FOUND }));
    const messaging = new FakeMessaging();
    const server = messaging.server(native);
    // Firefox's chrome.runtime is its browser.runtime.
    globalThis.browser = { runtime: server };
    try {
      serveRelay({ runtime: server, locks: new FakeLocks() });
    } finally {
      delete globalThis.browser;
    }
    for (const mode of /** @type {const} */ (['session', 'oneShot'])) {
      globalThis.chrome = { runtime: messaging.client() };
      const host = new NativeHost({ relay: true, mode });
      delete globalThis.chrome;
      const missing = await failureOf(host.status(SLOT));
      assert.ok(missing instanceof HostUnavailableError, `${mode}: ${missing}`);
      assert.deepEqual([missing.browserMessage, isNotSetUp(missing)], [NOT_FOUND, true], mode);
    }
  });

  it('updates from two relayed contexts are atomic: the service worker holds the slot locks', async () => {
    const storage = storageHost();
    const { context, locks } = extension(new FakeRuntime(storage.host));
    const contexts = [context(), context({}, 'https://example.com/')];
    // The second context is a content script: refused until the relay allows them.
    const refusal = await failureOf(contexts[1].update(SLOT, (text) => text));
    assert.ok(refusal instanceof ContextError, String(refusal));
    assert.match(refusal.message, /serveRelay\(\{ contentScripts: true \}\)/);
    assert.equal(isNotSetUp(refusal), false);

    const allowed = extension(new FakeRuntime(storage.host), { contentScripts: true, locks });
    const both = [allowed.context(), allowed.context({}, 'https://example.com/')];
    const count = (text) => (text === null ? 0 : Number(/n=(\d+)/.exec(text)[1]));
    const updates = both.flatMap((host) =>
      Array.from({ length: 10 }, () => host.update(SLOT, async (text) => `{"label":"n=${count(text) + 1}"}`)),
    );
    await Promise.all(updates);
    assert.equal(storage.slots.get(SLOT), '{"label":"n=20"}');
    assert.equal(locks.maxHolders, 1);
    assert.deepEqual(new Set(locks.requested), new Set(['com.ostrel.native_host/agent']));
    for (const host of [...contexts, ...both]) host.close();
  });

  it('an aborted relayed call ends the host port; an aborted lock wait is withdrawn', async () => {
    const native = new FakeRuntime(() => undefined);
    const { context } = extension(native);
    const host = context({ timeoutMs: Infinity });
    const controller = new AbortController();
    const call = failureOf(host.load(SLOT, { signal: controller.signal }));
    await settleEvents();
    controller.abort();
    assert.ok((await call) instanceof CallAbortedError);
    await settleEvents();
    assert.equal(native.ports[0].closedByClient, true, "the service worker's port to the host");

    native.host = (message) => (message.op === 'load' ? undefined : ok[message.op]());
    const holder = new AbortController();
    const holding = failureOf(host.update(SLOT, () => new Promise(() => {}), { signal: holder.signal, timeoutMs: Infinity }));
    await settleEvents();
    native.ports.at(-1).reply(ok.load());
    const waiter = new AbortController();
    const waiting = failureOf(context().save(SLOT, '{}', { signal: waiter.signal }));
    await settleEvents();
    waiter.abort();
    assert.deepEqual([(await waiting).kind, (await waiting).outcome], ['aborted', 'not-sent']);
    holder.abort();
    assert.equal((await holding).kind, 'aborted');
    native.host = (message) => ok[message.op]();
    assert.deepEqual(await context().save(SLOT, '{}'), { present: true }, 'the lock was left held');
    host.close();
  });

  it('a context whose service worker serves no relay gets a ContextError, not "not set up"', async () => {
    for (const mode of ['session', 'oneShot']) {
      const { context } = extension(new FakeRuntime(() => undefined), { serve: false });
      for (const call of [(h) => h.status(SLOT), (h) => h.save(SLOT, '{}')]) {
        const error = await failureOf(call(context({ mode })));
        assert.ok(error instanceof ContextError, `${mode}: ${error}`);
        assert.match(error.message, /call serveRelay\(\) there/);
        assert.deepEqual([error.outcome, isNotSetUp(error)], ['not-sent', false]);
      }
    }
  });

  it('a service worker that goes away with a call relayed: the host exited, outcome unknown, not "not set up"', async () => {
    const { context, messaging } = extension(new FakeRuntime(() => undefined));
    const host = context();
    const call = failureOf(host.status(SLOT));
    await settleEvents();
    messaging.ports[0].other.disconnect(); // the service worker's end of the native port, as when the worker stops
    const error = await call;
    assert.ok(error instanceof HostExitedError, String(error));
    assert.deepEqual([error.outcome, isNotSetUp(error)], ['unknown', false]);
    assert.match(error.message, /went away/);
  });

  it('passes on only the host names it was given; stops when asked', async () => {
    const native = new FakeRuntime((message) => ok[message.op]());
    const { context, stop } = extension(native);
    const error = await failureOf(context({ hostName: 'com.example.other' }).status(SLOT));
    assert.ok(error instanceof ContextError, String(error));
    assert.match(error.message, /does not serve this host name/);
    stop();
    assert.match((await failureOf(context().status(SLOT))).message, /No relay answered/);
    assert.equal(native.ports.length, 0);
  });

  it('refuses options it does not know', () => {
    const messaging = new FakeMessaging();
    const runtime = messaging.server(new FakeRuntime(() => undefined));
    assert.throws(() => serveRelay(/** @type {any} */ ({ runtime, locks: new FakeLocks(), contentScript: true })), /^TypeError: serveRelay options: unknown option "contentScript"/);
    assert.throws(() => serveRelay({ locks: new FakeLocks() }), /^TypeError: serveRelay runs in the service worker/);
  });
});

/** The error a promise rejects with (the test fails if it resolves). */
async function failureOf(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail('the call succeeded');
}

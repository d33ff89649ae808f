// The client in Firefox, against a fake browser.runtime: found and used in
// place of chrome.runtime, its promise and port.error reporting the
// browser's texts, and each way Firefox shows a missing or broken host
// (measured with Firefox ESR 153, see docs/protocol.md "Not set up").

import assert from 'node:assert/strict';
import { afterEach, describe, it } from 'node:test';

import { HostError, HostExitedError, HostUnavailableError, isNotSetUp, NativeHost } from '../dist/index.js';
import { failure, FakeBrowserRuntime, FakeLocks, ok, settleEvents, storageHost } from './fake_runtime.mjs';

const SLOT = 'agent';
const MODES = /** @type {const} */ (['session', 'oneShot']);
const NOT_FOUND = 'No such native application com.ostrel.native_host';
const UNEXPECTED = 'An unexpected error occurred';
const NOT_APPROVED = failure('UNAUTHORIZED_CALLER', 'This browser extension is not approved for this native host.');

/** chrome.runtime as it must not be used when browser.runtime has native messaging. */
const untouchable = new Proxy({}, { get: (_, name) => assert.fail(`chrome.runtime.${String(name)} was used`) });

/** Makes `runtime` the extension's browser.runtime (and chrome.runtime one that must not be used). */
function inFirefox(runtime) {
  globalThis.browser = { runtime };
  globalThis.chrome = { runtime: untouchable };
}

async function failureOf(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail('the call succeeded');
}

describe('Firefox: browser.runtime', () => {
  afterEach(() => {
    delete globalThis.browser;
    delete globalThis.chrome;
    delete globalThis.location;
  });

  it('is the default runtime, in both modes, and as the runtime option', async () => {
    for (const given of [false, true]) {
      for (const mode of MODES) {
        const store = storageHost();
        const runtime = new FakeBrowserRuntime(store.host);
        // One-shot answers come from the host function's return value.
        if (mode === 'oneShot') runtime.host = (message) => (message.op === 'save' ? ok.save() : ok.load('{"v":1}'));
        inFirefox(runtime);
        const host = new NativeHost({ mode, locks: new FakeLocks(), ...(given ? { runtime } : {}) });
        assert.deepEqual(await host.save(SLOT, '{"v":1}'), { present: true });
        assert.deepEqual(await host.load(SLOT), { present: true, value: '{"v":1}' });
        host.close();
        const sent = [...runtime.ports.flatMap((p) => p.sent), ...runtime.oneShots.map((c) => c.message)];
        assert.deepEqual(sent.map((m) => m.op), ['save', 'load'], `${mode}, given ${given}`);
      }
    }
  });

  // What each broken installation gives in Firefox: the port's error or the promise's rejection
  // (text, or undefined for none), and the client's error, message, outcome and isNotSetUp.
  // name, what the browser reports, the expected class, message, outcome, isNotSetUp
  const cases = [
    { name: 'no manifest, or one not listing the add-on', reports: { error: NOT_FOUND }, type: HostUnavailableError, message: NOT_FOUND, outcome: 'not-sent', notSetUp: true },
    { name: 'a path it cannot start', reports: { error: UNEXPECTED }, type: HostExitedError, message: UNEXPECTED, outcome: 'unknown', notSetUp: true },
    { name: 'a host that exits at once (the session port ends without a text)', reports: { error: undefined, oneShot: UNEXPECTED }, type: HostExitedError, message: { session: 'Native host has exited.', oneShot: UNEXPECTED }, outcome: 'unknown', notSetUp: true },
    { name: "the host's own refusal", reports: { reply: NOT_APPROVED }, type: HostError, message: NOT_APPROVED.error.message, outcome: 'answered', notSetUp: true },
    { name: 'a rejection without a text', reports: { oneShot: '' }, modes: /** @type {const} */ (['oneShot']), type: HostExitedError, message: 'Native host has exited.', outcome: 'unknown', notSetUp: true },
  ];
  for (const c of cases) {
    for (const mode of c.modes ?? MODES) {
      it(`${mode}: ${c.name}`, async () => {
        const { reply } = c.reports;
        const rejection = mode === 'oneShot' && 'oneShot' in c.reports ? c.reports.oneShot : c.reports.error;
        const runtime = new FakeBrowserRuntime((message, port) => {
          if (!port) return reply ?? { lastError: rejection };
          if (reply) port.reply(reply);
          port.hostDisconnect(rejection);
          return undefined;
        });
        inFirefox(runtime);
        const host = new NativeHost({ mode });
        const error = await failureOf(host.status(SLOT));
        assert.ok(error instanceof c.type, `${error.name}: ${error.message}`);
        const message = typeof c.message === 'string' ? c.message : c.message[mode];
        assert.deepEqual([error.message, error.op, error.outcome], [message, 'status', c.outcome]);
        assert.equal(isNotSetUp(error), c.notSetUp);
        host.close();
      });
    }
  }

  it('a session port that ends after an answer is not a set-up problem', async () => {
    const runtime = new FakeBrowserRuntime(() => undefined);
    inFirefox(runtime);
    const host = new NativeHost();
    const first = host.status(SLOT);
    const second = host.load(SLOT);
    await settleEvents();
    runtime.ports[0].reply(ok.status());
    runtime.ports[0].hostDisconnect(undefined);
    await first;
    const error = await failureOf(second);
    assert.ok(error instanceof HostExitedError);
    assert.deepEqual([error.beforeFirstReply, isNotSetUp(error)], [false, false]);
  });

  it('a host name Firefox refuses at once is a HostUnavailableError, in both modes', async () => {
    const refusal = 'Type error for parameter application (String "Bad Name!" must match /^\\w+(\\.\\w+)*$/) for runtime.connectNative.';
    const runtime = new FakeBrowserRuntime(() => undefined);
    runtime.connectNative = runtime.sendNativeMessage = () => {
      throw new Error(refusal);
    };
    inFirefox(runtime);
    for (const mode of MODES) {
      const error = await failureOf(new NativeHost({ mode, hostName: 'Bad Name!' }).status(SLOT));
      assert.ok(error instanceof HostUnavailableError, mode);
      assert.deepEqual([error.message, error.outcome, isNotSetUp(error)], [refusal, 'not-sent', true]);
    }
  });

  // Firefox gives a content script connectNative and sendNativeMessage that only fail with its
  // generic text, which would read as a host that is not set up; the client tells it by the address.
  // name, the context's address, whether the host is called
  const contexts = [
    { name: 'a content script in a web page', href: 'https://example.com/page', called: false },
    { name: 'a content script in a page of another add-on', href: 'moz-extension://0b7c6a2e-other/page.html', called: false },
    { name: 'the background script', href: 'moz-extension://5f3a1c9e-addon/_generated_background_page.html', called: true },
    { name: 'an add-on page', href: 'moz-extension://5f3a1c9e-addon/page.html', called: true },
  ];
  for (const c of contexts) {
    for (const mode of MODES) {
      it(`${mode}: ${c.name} ${c.called ? 'calls the host' : 'is told to use the relay'}`, async () => {
        const runtime = new FakeBrowserRuntime(storageHost().host);
        if (mode === 'oneShot') runtime.host = () => ok.status();
        Object.assign(runtime, {
          id: 'agent@example.com',
          getManifest: () => ({ permissions: ['nativeMessaging'] }),
          getURL: (file) => `moz-extension://5f3a1c9e-addon/${file}`,
        });
        inFirefox(runtime);
        Object.assign(globalThis, { location: { href: c.href } });
        const host = new NativeHost({ mode });
        const outcome = await host.status(SLOT).catch((error) => error);
        host.close();
        assert.equal(runtime.ports.length + runtime.oneShots.length, c.called ? 1 : 0);
        if (c.called) {
          assert.equal(outcome.available, true);
        } else {
          assert.deepEqual([outcome.name, outcome.kind, outcome.outcome, isNotSetUp(outcome)], ['ContextError', 'context', 'not-sent', false]);
          assert.match(outcome.message, /content scripts have none.*relay/);
        }
      });
    }
  }

  // An add-on without the "nativeMessaging" permission has no browser.runtime.connectNative.
  it('without the permission: not set up, told by browser.runtime alone', async () => {
    globalThis.browser = { runtime: { id: 'agent@example.com', getManifest: () => ({ permissions: ['storage'] }) } };
    for (const mode of MODES) {
      const error = await failureOf(new NativeHost({ mode }).status(SLOT));
      assert.ok(error instanceof HostUnavailableError, mode);
      assert.match(error.message, /needs the "nativeMessaging" permission/);
    }
  });
});

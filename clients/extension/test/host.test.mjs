// The host object against a fake chrome.runtime: order on one port, idle
// close and reopen, disconnects, the error kinds and outcomes, the "not set
// up" test, the transient retry and its waits, timeouts and cancellation,
// the per-slot lock and update, and the option checks.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import {
  CallAbortedError,
  ContextError,
  HostError,
  HostExitedError,
  HostTimeoutError,
  HostUnavailableError,
  isClientError,
  isNotSetUp,
  NativeHost,
  profileSlot,
  ProtocolError,
  UpdateFunctionError,
} from '../dist/index.js';
import { failure, FakeLocks, FakeRuntime, ok, settleEvents, sleep, storageHost } from './fake_runtime.mjs';

const SLOT = 'agent';
const PROFILE = 'agent-0123456789abcdef0123456789abcdef';
const NO_RETRY = { attempts: 1 };
const FAST_RETRY = { attempts: 4, baseDelayMs: 1 };
const REPLACE = failure('STORAGE_UNAVAILABLE', 'Cannot replace the protected agent record.');
const REMOVE = failure('STORAGE_UNAVAILABLE', 'Cannot remove the protected agent record.');
const UNVERIFIED_REMOVAL = failure('STORAGE_UNAVAILABLE', 'The agent connection could not be verified after removal.');
const UNVERIFIED_SAVE = failure('STORAGE_UNAVAILABLE', 'The agent connection could not be verified after saving.');
const OPEN = failure('STORAGE_UNAVAILABLE', 'Cannot open the protected agent record.');
const NOT_APPROVED = failure('UNAUTHORIZED_CALLER', 'This browser extension is not approved for this native host.');
const ACCOUNT = failure('STORAGE_UNAVAILABLE', 'Cannot identify the Windows account for protected storage.');

/** The requests the fake host received, in both modes. */
const sentOf = (runtime) => [...runtime.ports.flatMap((p) => p.sent), ...runtime.oneShots.map((c) => c.message)];

/** The error a promise rejects with (the test fails if it resolves). */
async function failureOf(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail('the call succeeded');
}

/**
 * What a call that should fail later has rejected with so far: the returned
 * function gives undefined until it has.
 * @param {Promise<unknown>} promise
 * @returns {() => any}
 */
function rejectionOf(promise) {
  let error;
  promise.catch((e) => (error = e));
  return () => error;
}

/**
 * The value of a settled call that should have succeeded.
 * @template T
 * @param {PromiseSettledResult<T>} result
 */
function valueOf(result) {
  if (result.status === 'rejected') assert.fail(`the call failed: ${result.reason}`);
  return result.value;
}

/**
 * The error of a settled call that should have failed.
 * @param {PromiseSettledResult<unknown>} result
 * @returns {any}
 */
function reasonOf(result) {
  if (result.status === 'fulfilled') assert.fail('the call succeeded');
  return result.reason;
}

/** Both ways of reaching the host. */
const MODES = /** @type {const} */ (['session', 'oneShot']);

/**
 * Runs `body` with setTimeout faked (node:test mock timers) and returns a
 * driver: `advance(ms)` moves the fake clock 1 ms at a time, delivering
 * queued events between steps; `now()` is the fake time.
 */
function fakeClock(t) {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  let now = 0;
  return {
    now: () => now,
    async advance(ms) {
      for (let i = 0; i < ms; i++) {
        await settleEvents();
        t.mock.timers.tick(1);
        now++;
      }
      await settleEvents();
    },
    /** Moves the fake clock `ms` at once. */
    async jump(ms) {
      await settleEvents();
      t.mock.timers.tick(ms);
      now += ms;
      await settleEvents();
    },
  };
}

describe('session', () => {
  it('sends a burst in order on one port and matches replies by order', async () => {
    const runtime = new FakeRuntime(() => undefined);
    const host = new NativeHost({ runtime, idleMs: 1000, locks: false });
    const calls = [host.status(SLOT), host.save(PROFILE, '{"v":1}'), host.load(SLOT), host.delete(PROFILE)];
    await settleEvents();
    assert.equal(runtime.ports.length, 1);
    const [port] = runtime.ports;
    assert.equal(port.name, 'com.ostrel.native_host');
    assert.deepEqual(port.sent, [
      { op: 'status', slot: SLOT },
      { op: 'save', slot: PROFILE, value: '{"v":1}' },
      { op: 'load', slot: SLOT },
      { op: 'delete', slot: PROFILE },
    ]);
    // An error response carries no "op": only its place says which call it answers.
    port.reply(ok.status(true));
    port.reply(failure('INVALID_VALUE', 'The agent record exceeds 64 KiB.'));
    port.reply(ok.load('{"v":1}'));
    port.reply(ok.delete());
    const [status, save, load, removed] = await Promise.allSettled(calls);
    assert.deepEqual(valueOf(status), { available: true, backend: 'windows-dpapi', present: true });
    const refused = reasonOf(save);
    assert.ok(refused instanceof HostError);
    assert.deepEqual([refused.op, refused.code, refused.outcome], ['save', 'INVALID_VALUE', 'answered']);
    assert.deepEqual(valueOf(load), { present: true, value: '{"v":1}' });
    assert.deepEqual(valueOf(removed), { present: false });
    host.close();
  });

  it('closes the port when idle and opens a new one for the next call', async () => {
    const runtime = new FakeRuntime((message) => ok[message.op]());
    const host = new NativeHost({ runtime, idleMs: 30 });
    await host.status(SLOT);
    await host.load(SLOT);
    assert.equal(runtime.ports.length, 1);
    await sleep(10);
    assert.equal(runtime.ports[0].closedByClient, false, 'closed before the idle time');
    await sleep(60);
    assert.equal(runtime.ports[0].closedByClient, true, 'still open after the idle time');
    assert.deepEqual(await host.status(SLOT), { available: true, backend: 'windows-dpapi', present: false });
    assert.equal(runtime.ports.length, 2);
    host.close();
    assert.equal(runtime.ports[1].closedByClient, true);
  });

  it('does not close while a call waits longer than the idle time', async () => {
    const runtime = new FakeRuntime(() => undefined);
    const host = new NativeHost({ runtime, idleMs: 10 });
    const call = host.load(SLOT);
    await sleep(40);
    assert.equal(runtime.ports[0].closedByClient, false);
    runtime.ports[0].reply(ok.load());
    assert.deepEqual(await call, { present: false, value: null });
    host.close();
  });

  it('rejects every waiting call when the host exits, with the outcome unknown, then reconnects', async () => {
    const runtime = new FakeRuntime(() => undefined);
    const host = new NativeHost({ runtime, retry: NO_RETRY });
    const first = host.status(SLOT);
    const second = host.save(SLOT, '{}');
    await settleEvents();
    runtime.ports[0].reply(ok.status());
    runtime.ports[0].hostDisconnect('Native host has exited.');
    assert.deepEqual(await first, { available: true, backend: 'windows-dpapi', present: false });
    const error = await failureOf(second);
    assert.ok(error instanceof HostExitedError);
    assert.deepEqual(
      [error.kind, error.op, error.outcome, error.browserMessage, error.beforeFirstReply],
      ['exited', 'save', 'unknown', 'Native host has exited.', false],
    );
    assert.match(error.message, /^Native host has exited\. The save may or may not have taken effect: load the slot/);
    runtime.host = (message) => ok[message.op]();
    assert.deepEqual(await host.delete(SLOT), { present: false });
    assert.equal(runtime.ports.length, 2);
    host.close();
  });

  // The host answers before reading any request, then exits: every call queued behind gets the same answer.
  for (const refusal of [NOT_APPROVED, ACCOUNT]) {
    it(`gives calls queued behind a start-up refusal the same host error: ${refusal.error.message}`, async () => {
      const runtime = new FakeRuntime(() => undefined);
      const host = new NativeHost({ runtime });
      const calls = [host.status(SLOT), host.load(SLOT)];
      await settleEvents();
      runtime.ports[0].reply(refusal);
      runtime.ports[0].hostDisconnect('Native host has exited.');
      for (const [index, result] of (await Promise.allSettled(calls)).entries()) {
        const error = reasonOf(result);
        assert.ok(error instanceof HostError, `call ${index}: ${error}`);
        assert.equal(error.code, refusal.error.code);
        assert.equal(error.op, ['status', 'load'][index]);
        assert.equal(error.endsConnection, true);
      }
    });
  }

  it('closes the session on a reply of the wrong shape', async () => {
    const runtime = new FakeRuntime(() => undefined);
    const host = new NativeHost({ runtime });
    const first = host.status(SLOT);
    const second = host.load(SLOT);
    await settleEvents();
    runtime.ports[0].reply(ok.load()); // a load response where a status one is due
    await assert.rejects(first, ProtocolError);
    await assert.rejects(second, HostExitedError);
    assert.equal(runtime.ports[0].closedByClient, true);
  });
});

describe('error kinds and outcomes', () => {
  const NOT_FOUND = 'Specified native messaging host not found.';
  const FORBIDDEN = 'Access to the specified native messaging host is forbidden.';
  const EXITED = 'Native host has exited.';
  // name, mode, what the fake host does, the expected class, message, outcome, isNotSetUp
  /**
   * @type {{ name: string, mode: (typeof MODES)[number], port?: (port: import('./fake_runtime.mjs').FakePort) => void,
   *   answer?: object, type: typeof HostUnavailableError | typeof HostExitedError | typeof HostError | typeof ProtocolError,
   *   message: string, outcome: string, notSetUp: boolean }[]}
   */
  const cases = [
    { name: 'session: not installed', mode: 'session', port: (p) => p.hostDisconnect(NOT_FOUND), type: HostUnavailableError, message: NOT_FOUND, outcome: 'not-sent', notSetUp: true },
    { name: 'session: not allowed', mode: 'session', port: (p) => p.hostDisconnect(FORBIDDEN), type: HostUnavailableError, message: FORBIDDEN, outcome: 'not-sent', notSetUp: true },
    { name: 'session: host exited before answering anything', mode: 'session', port: (p) => p.hostDisconnect(EXITED), type: HostExitedError, message: EXITED, outcome: 'unknown', notSetUp: true },
    { name: 'session: host error', mode: 'session', port: (p) => p.reply(failure('INVALID_MESSAGE', 'Use an agent slot or a profile-scoped agent slot.')), type: HostError, message: 'Use an agent slot or a profile-scoped agent slot.', outcome: 'answered', notSetUp: false },
    { name: 'session: configuration refused', mode: 'session', port: (p) => p.reply(failure('INVALID_CONFIG', 'The installed native host configuration is unavailable.')), type: HostError, message: 'The installed native host configuration is unavailable.', outcome: 'answered', notSetUp: true },
    { name: 'session: storage unreachable at start', mode: 'session', port: (p) => p.reply(ACCOUNT), type: HostError, message: ACCOUNT.error.message, outcome: 'answered', notSetUp: true },
    { name: 'session: storage fault on a call', mode: 'session', port: (p) => p.reply(OPEN), type: HostError, message: OPEN.error.message, outcome: 'answered', notSetUp: false },
    { name: 'session: a frame the host refused', mode: 'session', port: (p) => p.reply(failure('INVALID_FRAME', 'A valid native message frame is required.')), type: HostError, message: 'A valid native message frame is required.', outcome: 'answered', notSetUp: false },
    { name: 'session: host fault', mode: 'session', port: (p) => p.reply(failure('HOST_ERROR', 'The protected native host could not start.')), type: HostError, message: 'The protected native host could not start.', outcome: 'answered', notSetUp: false },
    { name: 'one-shot: not allowed', mode: 'oneShot', answer: { lastError: FORBIDDEN }, type: HostUnavailableError, message: FORBIDDEN, outcome: 'not-sent', notSetUp: true },
    { name: 'one-shot: host exited', mode: 'oneShot', answer: { lastError: EXITED }, type: HostExitedError, message: EXITED, outcome: 'unknown', notSetUp: true },
    { name: 'one-shot: host error', mode: 'oneShot', answer: NOT_APPROVED, type: HostError, message: NOT_APPROVED.error.message, outcome: 'answered', notSetUp: true },
    { name: 'one-shot: reply of another operation', mode: 'oneShot', answer: ok.save(), type: ProtocolError, message: 'Unexpected reply to status: response for "save".', outcome: 'unknown', notSetUp: false },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const runtime = new FakeRuntime((message, port) => {
        if (port) c.port(port);
        return c.answer;
      });
      const host = new NativeHost({ runtime, mode: c.mode });
      const error = await failureOf(host.status(SLOT));
      assert.ok(error instanceof c.type, `${error.name}: ${error.message}`);
      assert.deepEqual([error.message, error.op, error.outcome], [c.message, 'status', c.outcome]);
      assert.equal(isNotSetUp(error), c.notSetUp);
      host.close();
    });
  }

  it('a host that exits after it answered something is not a set-up problem', async () => {
    const runtime = new FakeRuntime(() => undefined);
    const host = new NativeHost({ runtime });
    const first = host.status(SLOT);
    const second = host.load(SLOT);
    await settleEvents();
    runtime.ports[0].reply(ok.status());
    runtime.ports[0].hostDisconnect('Native host has exited.');
    await first;
    const error = await failureOf(second);
    assert.equal(error.beforeFirstReply, false);
    assert.equal(isNotSetUp(error), false);
    assert.equal(isNotSetUp(new RangeError('x')), false);
  });

  // What a context without chrome.runtime.connectNative is told: chrome.runtime as it looks there.
  const contexts = [
    { name: 'an extension without the nativeMessaging permission', runtime: { id: 'x', getManifest: () => ({ permissions: ['storage'] }) }, type: HostUnavailableError, says: /needs the "nativeMessaging" permission/, notSetUp: true },
    { name: 'an offscreen document or content script of an extension with it', runtime: { id: 'x', getManifest: () => ({ permissions: ['nativeMessaging'] }) }, type: ContextError, says: /offscreen documents and content scripts have none.*relay: true/, notSetUp: false },
    { name: 'an extension context without getManifest', runtime: { id: 'x' }, type: ContextError, says: /offscreen documents and content scripts have none/, notSetUp: false },
    { name: 'no extension at all', runtime: undefined, type: ContextError, says: /exists only in an extension/, notSetUp: false },
  ];
  for (const c of contexts) {
    it(`without native messaging, in ${c.name}: not sent, in both modes`, async () => {
      globalThis.chrome = c.runtime && { runtime: c.runtime };
      try {
        for (const mode of MODES) {
          const host = new NativeHost({ mode });
          const error = await failureOf(host.load(SLOT));
          assert.ok(error instanceof c.type, `${mode}: ${error}`);
          assert.match(error.message, c.says);
          assert.deepEqual([error.outcome, isNotSetUp(error)], ['not-sent', c.notSetUp], mode);
        }
      } finally {
        delete globalThis.chrome;
      }
    });
  }

  it('close() leaves a pending save with an unknown outcome, and says how to learn it', async () => {
    const runtime = new FakeRuntime(() => undefined);
    const host = new NativeHost({ runtime, locks: false });
    const save = host.save(SLOT, '{}');
    await settleEvents();
    assert.equal(runtime.ports[0].sent.length, 1, 'the save was sent');
    host.close();
    const error = await failureOf(save);
    assert.ok(error instanceof HostExitedError);
    assert.equal(error.outcome, 'unknown');
    assert.match(error.message, /The save may or may not have taken effect: load the slot to learn its outcome\.$/);
  });

  it('a request the port refuses to take is reported as not sent', async () => {
    const runtime = new FakeRuntime(() => undefined);
    const host = new NativeHost({ runtime, locks: false });
    const first = host.save(SLOT, '{}');
    await settleEvents();
    runtime.ports[0].closedByHost = true; // gone, but its disconnect event has not arrived yet
    const second = host.delete(SLOT);
    const [a, b] = await Promise.all([failureOf(first), failureOf(second)]);
    assert.deepEqual([a.outcome, b.outcome], ['unknown', 'not-sent']);
    assert.match(b.message, /The delete was not sent to the host\.$/);
  });

  it('keeps a code it does not know apart, with the closed union saying UNKNOWN', async () => {
    const runtime = new FakeRuntime(() => failure('QUOTA_EXCEEDED', 'Something new.'));
    const error = await failureOf(new NativeHost({ runtime, mode: 'oneShot' }).status(SLOT));
    assert.deepEqual([error.code, error.unknownCode, error.message], ['UNKNOWN', 'QUOTA_EXCEEDED', 'Something new.']);
  });
});

describe('retry of transient storage failures', () => {
  /** A host that answers from `script` in turn, then with the success response. */
  function scripted(script) {
    const replies = [...script];
    return (message) => replies.shift() ?? ok[message.op]();
  }

  for (const mode of MODES) {
    it(`${mode}: a save and a delete succeed after transient failures`, async () => {
      const runtime = new FakeRuntime(scripted([REPLACE, REPLACE]));
      const host = new NativeHost({ runtime, mode, retry: FAST_RETRY });
      assert.deepEqual(await host.save(SLOT, '{}'), { present: true });
      runtime.host = scripted([REMOVE, UNVERIFIED_REMOVAL, REMOVE]);
      assert.deepEqual(await host.delete(SLOT), { present: false });
      assert.deepEqual(sentOf(runtime).map((m) => m.op), ['save', 'save', 'save', 'delete', 'delete', 'delete', 'delete']);
      host.close();
    });
  }

  it('by default sends 7 times, waiting 5, 10, 20, 40, 80 and 160 ms between', async (t) => {
    const clock = fakeClock(t);
    t.mock.method(Math, 'random', () => 0.5); // no jitter
    for (const [op, reply] of /** @type {const} */ ([['save', REPLACE], ['delete', REMOVE]])) {
      const sentAt = [];
      const runtime = new FakeRuntime(() => {
        sentAt.push(clock.now());
        return reply;
      });
      const host = new NativeHost({ runtime, mode: 'oneShot' });
      const call = op === 'save' ? host.save(SLOT, '{}') : host.delete(SLOT);
      const outcome = failureOf(call);
      await clock.advance(400);
      const error = await outcome;
      assert.equal(error.attempts, 7, op);
      assert.deepEqual(sentAt.slice(1).map((at, i) => at - sentAt[i]), [5, 10, 20, 40, 80, 160], op);
    }
  });

  it('reports the error after the last attempt', async () => {
    const runtime = new FakeRuntime(() => REPLACE);
    const host = new NativeHost({ runtime, retry: FAST_RETRY });
    const error = await failureOf(host.save(SLOT, '{}'));
    assert.ok(error instanceof HostError);
    assert.deepEqual([error.transient, error.attempts], [true, 4]);
    assert.equal(sentOf(runtime).length, 4);
    host.close();
  });

  // Sent once only: a conflict, final errors, and transient texts on the wrong operation.
  const once = [
    { name: 'save read back another record (conflict)', call: (h) => h.save(SLOT, '{}'), reply: UNVERIFIED_SAVE, conflict: true },
    { name: 'load that cannot open the file', call: (h) => h.load(SLOT), reply: OPEN, conflict: false },
    { name: 'invalid record', call: (h) => h.save(SLOT, '{}'), reply: failure('INVALID_VALUE', 'The agent connection record is incomplete.'), conflict: false },
    { name: 'replace failure text on a delete', call: (h) => h.delete(SLOT), reply: REPLACE, conflict: false },
    { name: 'remove failure text on a save', call: (h) => h.save(SLOT, '{}'), reply: REMOVE, conflict: false },
    { name: 'a transient text under another code', call: (h) => h.save(SLOT, '{}'), reply: failure('HOST_ERROR', REPLACE.error.message), conflict: false },
  ];
  for (const c of once) {
    it(`does not retry: ${c.name}`, async () => {
      const runtime = new FakeRuntime(() => c.reply);
      const host = new NativeHost({ runtime, retry: FAST_RETRY });
      const error = await failureOf(c.call(host));
      assert.ok(error instanceof HostError);
      assert.deepEqual([error.transient, error.conflict, error.attempts], [false, c.conflict, 1]);
      assert.equal(sentOf(runtime).length, 1);
      host.close();
    });
  }

  it('can be turned off', async () => {
    const runtime = new FakeRuntime(() => REPLACE);
    const host = new NativeHost({ runtime, retry: false });
    await assert.rejects(host.save(SLOT, '{}'), HostError);
    assert.equal(sentOf(runtime).length, 1);
    host.close();
  });
});

describe('timeouts and cancellation', () => {
  it('session: an unanswered call times out, closes the port and fails every call waiting on it', async (t) => {
    const clock = fakeClock(t);
    const runtime = new FakeRuntime(() => undefined);
    const host = new NativeHost({ runtime, locks: false, timeoutMs: 1000 });
    const save = failureOf(host.save(SLOT, '{}'));
    await clock.advance(300);
    const load = failureOf(host.load(PROFILE, { timeoutMs: 5000 }));
    await clock.advance(700);
    const [saveError, loadError] = await Promise.all([save, load]);
    assert.ok(saveError instanceof HostTimeoutError && loadError instanceof HostTimeoutError);
    assert.deepEqual([saveError.outcome, saveError.timeoutMs], ['unknown', 1000]);
    assert.match(saveError.message, /^No answer from the host within 1000 ms\. The session was closed\. The save may or may not/);
    assert.match(loadError.message, /an earlier call got no answer/);
    // Written to the host's input behind the unanswered one: the host may still read it.
    assert.equal(loadError.outcome, 'unknown');
    assert.equal(runtime.ports[0].closedByClient, true);
    // The next call opens a new port.
    runtime.host = (message) => ok[message.op]();
    const next = host.status(SLOT);
    await clock.advance(1);
    assert.equal((await next).available, true);
    assert.equal(runtime.ports.length, 2);
    host.close();
  });

  it('one-shot: an unanswered call times out after the default 30 s', async (t) => {
    const clock = fakeClock(t);
    const runtime = new FakeRuntime(() => undefined);
    const host = new NativeHost({ runtime, mode: 'oneShot' });
    const error = rejectionOf(host.load(SLOT));
    await clock.jump(29999);
    assert.equal(error(), undefined, 'timed out early');
    await clock.jump(1);
    assert.ok(error() instanceof HostTimeoutError, String(error()));
    assert.equal(error().timeoutMs, 30000);
  });

  it('an abort before sending sends nothing; one after sending drops the reply and keeps the session in step', async () => {
    const runtime = new FakeRuntime(() => undefined);
    const host = new NativeHost({ runtime, locks: false });
    const early = failureOf(host.save(SLOT, '{}', { signal: AbortSignal.abort('stop') }));
    const error = await early;
    assert.ok(error instanceof CallAbortedError);
    assert.deepEqual([error.outcome, error.reason], ['not-sent', 'stop']);
    assert.equal(runtime.ports.length, 0);

    const controller = new AbortController();
    const aborted = failureOf(host.load(SLOT, { signal: controller.signal }));
    const next = host.status(SLOT);
    await settleEvents();
    controller.abort();
    const late = await aborted;
    assert.deepEqual([late.kind, late.outcome], ['aborted', 'unknown']);
    runtime.ports[0].reply(ok.load('{"v":1}')); // the aborted call's answer
    runtime.ports[0].reply(ok.status(true));
    assert.equal((await next).present, true);
    host.close();
  });

  it('an abort while waiting for the slot lock sends nothing', async () => {
    const runtime = new FakeRuntime(() => undefined);
    const locks = new FakeLocks();
    const host = new NativeHost({ runtime, locks });
    const first = host.save(SLOT, '{"a":1}');
    const controller = new AbortController();
    const second = failureOf(host.save(SLOT, '{"b":2}', { signal: controller.signal }));
    await settleEvents();
    controller.abort();
    const error = await second;
    assert.deepEqual([error.kind, error.outcome], ['aborted', 'not-sent']);
    runtime.ports[0].reply(ok.save());
    await first;
    assert.deepEqual(runtime.ports[0].sent.map((m) => m.value), ['{"a":1}']);
    host.close();
  });
});

describe('every stage under the time limit and the signal', () => {
  const never = () => new Promise(() => {});

  it('an update whose function never settles, aborted at 500 ms, rejects then and frees the slot for every writer', async (t) => {
    const clock = fakeClock(t);
    const storage = storageHost({ delay: 0 });
    const locks = new FakeLocks();
    const [page, other] = [0, 1].map(() => new NativeHost({ runtime: new FakeRuntime(storage.host), locks }));
    const controller = new AbortController();
    /** @type {AbortSignal | undefined} */
    let given;
    const error = rejectionOf(page.update(SLOT, (_text, signal) => ((given = signal), never()), { signal: controller.signal }));
    const status = page.status(SLOT); // after the update, on the same object
    const waiting = other.update(SLOT, () => '{"n":2}'); // another context, behind the lock
    await clock.advance(500);
    assert.equal(error(), undefined, 'settled before the abort');
    assert.ok(given, 'the function was called');
    assert.equal(given.aborted, false);
    controller.abort('stop');
    await clock.advance(1);
    assert.ok(error() instanceof CallAbortedError, String(error()));
    assert.deepEqual([error().kind, error().outcome, error().op, error().reason], ['aborted', 'not-sent', 'save', 'stop']);
    assert.deepEqual([given.aborted, given.reason], [true, 'stop'], "the function's signal");
    assert.deepEqual(await waiting, { present: true, value: '{"n":2}' });
    assert.equal((await status).available, true);
    const next = await page.update(SLOT, (text) => text.replace('2', '3'), { timeoutMs: 5000 });
    assert.deepEqual(next, { present: true, value: '{"n":3}' });
    assert.equal(locks.maxHolders, 1);
    page.close();
    other.close();
  });

  // Each stage a call can wait in before its request is sent: the call's time limit ends it there,
  // not sent, and the lock is free afterwards. holder: what holds the slot meanwhile (aborted after);
  // sent: the requests the call sent before it was ended.
  const stages = [
    { name: "the slot's lock", holder: (h, signal) => h.update(SLOT, never, { signal, timeoutMs: Infinity }), call: (h) => h.save(SLOT, '{}', { timeoutMs: 500 }), other: true, op: 'save', says: /waited for the slot's lock/, sent: [] },
    { name: 'an earlier write of the same object', holder: (h, signal) => h.update(SLOT, never, { signal, timeoutMs: Infinity }), call: (h) => h.status(SLOT, { timeoutMs: 500 }), op: 'status', says: /earlier write of this object/, sent: [] },
    { name: "update's function", call: (h) => h.update(SLOT, never, { timeoutMs: 500 }), op: 'save', says: /while the update function ran/, sent: ['load'] },
    { name: 'the wait before a retry', reply: REPLACE, retry: { attempts: 2, baseDelayMs: 10000 }, call: (h) => h.save(SLOT, '{}', { timeoutMs: 500 }), op: 'save', says: /send the request again/, sent: ['save'] },
  ];
  for (const c of stages) {
    it(`the time limit ends a call waiting for ${c.name}; nothing more is sent`, async (t) => {
      const clock = fakeClock(t);
      const storage = storageHost({ delay: 0 });
      const host = (message, port) => (c.reply && message.op === 'save' ? port.reply(c.reply) : storage.host(message, port));
      const locks = new FakeLocks();
      const runtime = new FakeRuntime(host);
      const [first, second] = [0, 1].map(() => new NativeHost({ runtime, locks, ...(c.retry && { retry: c.retry }) }));
      const holding = new AbortController();
      const held = c.holder ? failureOf(c.holder(first, holding.signal)) : undefined;
      await clock.advance(1);
      const sentBefore = sentOf(runtime).length;
      const error = rejectionOf(c.call(c.other ? second : first));
      await clock.advance(499);
      assert.equal(error(), undefined, 'ended before its limit');
      await clock.advance(1);
      assert.ok(error() instanceof HostTimeoutError, String(error()));
      assert.deepEqual([error().kind, error().outcome, error().op, error().timeoutMs], ['timeout', 'not-sent', c.op, 500]);
      assert.match(error().message, c.says);
      assert.deepEqual(sentOf(runtime).slice(sentBefore).map((m) => m.op), c.sent);
      holding.abort();
      if (held) assert.equal((await held).kind, 'aborted');
      assert.deepEqual(await second.delete(SLOT), { present: false }, 'the lock stayed held');
      first.close();
      second.close();
    });
  }

  it("session: a call aborted with no time limit disconnects its port at once, so the host process ends", async () => {
    const runtime = new FakeRuntime(() => undefined);
    const host = new NativeHost({ runtime, timeoutMs: Infinity, idleMs: Infinity });
    const controller = new AbortController();
    const call = failureOf(host.load(SLOT, { signal: controller.signal }));
    await settleEvents();
    controller.abort();
    assert.deepEqual([(await call).kind, (await call).outcome], ['aborted', 'unknown']);
    assert.equal(runtime.ports[0].closedByClient, true);
    runtime.host = (message) => ok[message.op]();
    assert.equal((await host.status(SLOT)).available, true);
    assert.equal(runtime.ports.length, 2, 'the next call opened a new port');
    host.close();
  });

  it('session: a port with an aborted call takes no new calls and is disconnected once the calls still wanted are answered', async () => {
    const runtime = new FakeRuntime(() => undefined);
    const host = new NativeHost({ runtime, locks: false, idleMs: Infinity });
    const controller = new AbortController();
    const aborted = failureOf(host.load(SLOT, { signal: controller.signal }));
    const wanted = host.status(SLOT);
    await settleEvents();
    controller.abort();
    await aborted;
    const [port] = runtime.ports;
    assert.equal(port.closedByClient, false, 'closed with a wanted call on it');
    const later = host.load(PROFILE);
    await settleEvents();
    assert.equal(runtime.ports.length, 2, 'a new call went to the old port');
    port.reply(ok.load('{"v":1}'));
    port.reply(ok.status(true));
    assert.equal((await wanted).present, true);
    await settleEvents();
    assert.equal(port.closedByClient, true);
    runtime.ports[1].reply(ok.load());
    assert.deepEqual(await later, { present: false, value: null });
    host.close();
  });

  it('session: close() also closes a port that an abort left to the calls still waiting on it', async () => {
    const runtime = new FakeRuntime(() => undefined);
    const host = new NativeHost({ runtime, locks: false, timeoutMs: Infinity });
    const controller = new AbortController();
    const aborted = failureOf(host.load(SLOT, { signal: controller.signal }));
    const wanted = failureOf(host.status(SLOT));
    await settleEvents();
    controller.abort();
    await aborted;
    host.close();
    const error = await wanted;
    assert.deepEqual([error.kind, error.outcome], ['exited', 'unknown']);
    assert.equal(runtime.ports[0].closedByClient, true);
  });

  it('one-shot: every call has a time limit, since the browser cannot stop a one-shot host', async () => {
    assert.throws(() => new NativeHost({ mode: 'oneShot', timeoutMs: Infinity }), /^RangeError: timeoutMs must be finite in one-shot mode/);
    const runtime = new FakeRuntime(() => undefined);
    const host = new NativeHost({ runtime, mode: 'oneShot' });
    await assert.rejects(host.load(SLOT, { timeoutMs: Infinity }), /^RangeError: timeoutMs must be finite in one-shot mode/);
    assert.equal(runtime.oneShots.length, 0);
  });
});

describe('writes under the slot lock', () => {
  const counter = (text) => (text === null ? 0 : Number(/n=(\d+)/.exec(text)[1]));
  const bump = (text) => `{"label":"n=${counter(text) + 1}"}`;

  it('two contexts saving one slot at once never overlap with the lock, and do without it', async () => {
    for (const locks of /** @type {(FakeLocks | false)[]} */ ([new FakeLocks(), false])) {
      const storage = storageHost();
      const contexts = [0, 1].map(() => new NativeHost({ runtime: new FakeRuntime(storage.host), locks, retry: false }));
      const saves = contexts.flatMap((host, i) => Array.from({ length: 10 }, (_, k) => host.save(SLOT, `{"from":${i},"k":${k}}`)));
      const results = await Promise.allSettled(saves);
      const failed = results.filter((r) => r.status === 'rejected').length;
      if (locks) {
        assert.deepEqual([storage.overlaps, failed, storage.saves], [0, 0, 20]);
        assert.equal(locks.maxHolders, 1);
        assert.deepEqual(new Set(locks.requested), new Set(['com.ostrel.native_host/agent']));
      } else {
        assert.ok(storage.overlaps > 0 && failed > 0, 'without the lock the fake host should see collisions');
      }
      for (const host of contexts) host.close();
    }
  });

  it('update is atomic across contexts: 2 × 20 concurrent increments end at 40', async () => {
    const storage = storageHost();
    const locks = new FakeLocks();
    const contexts = [0, 1].map(() => new NativeHost({ runtime: new FakeRuntime(storage.host), locks }));
    const seen = [];
    const updates = contexts.flatMap((host) =>
      Array.from({ length: 20 }, () =>
        host.update(SLOT, async (current) => {
          seen.push(counter(current));
          await settleEvents(1);
          return bump(current);
        }),
      ),
    );
    await Promise.all(updates);
    assert.equal(storage.slots.get(SLOT), '{"label":"n=40"}');
    assert.deepEqual(seen, Array.from({ length: 40 }, (_, i) => i), 'each update sees the previous one');
    for (const host of contexts) host.close();
  });

  it('uses navigator.locks when the platform has it', async () => {
    const locks = new FakeLocks();
    // A navigator with only what the client reads of it.
    globalThis.navigator = /** @type {Navigator} */ (/** @type {unknown} */ ({ locks }));
    try {
      const host = new NativeHost({ runtime: new FakeRuntime(storageHost().host) });
      await host.delete(PROFILE);
      assert.deepEqual(locks.requested, [`com.ostrel.native_host/${PROFILE}`]);
      host.close();
    } finally {
      delete globalThis.navigator;
    }
  });

  it('a read issued after a write of the same slot sees it', async () => {
    const storage = storageHost();
    const host = new NativeHost({ runtime: new FakeRuntime(storage.host), locks: new FakeLocks() });
    const save = host.save(SLOT, '{"k":1}');
    const load = host.load(SLOT);
    await save;
    assert.deepEqual(await load, { present: true, value: '{"k":1}' });
    host.close();
  });

  // name, what fn does, the requests after the load, what update resolves or rejects with
  const updates = [
    { name: 'an empty slot gives null; the result is saved', start: null, fn: () => '{"n":1}', after: ['save'], result: { present: true, value: '{"n":1}' } },
    { name: 'null empties the slot', start: '{"n":1}', fn: () => null, after: ['delete'], result: { present: false, value: null } },
    { name: 'an unchanged text writes nothing', start: '{"n":1}', fn: (text) => text, after: [], result: { present: true, value: '{"n":1}' } },
    { name: 'a throwing fn writes nothing', start: '{"n":1}', fn: () => { throw new Error('no'); }, after: [], error: (e) => e instanceof UpdateFunctionError && e.cause instanceof Error && e.cause.message === 'no' && e.kind === 'function' && e.outcome === 'not-sent' },
    { name: 'a rejecting fn writes nothing', start: '{"n":1}', fn: async () => { throw new Error('no'); }, after: [], error: (e) => e instanceof UpdateFunctionError && e.cause instanceof Error && e.cause.message === 'no' },
    { name: 'a result that is not a text writes nothing', start: '{"n":1}', fn: /** @type {any} */ (() => ({ n: 2 })), after: [], error: TypeError },
  ];
  for (const c of updates) {
    it(`update: ${c.name}`, async () => {
      const storage = storageHost();
      if (c.start !== null) storage.slots.set(SLOT, c.start);
      const runtime = new FakeRuntime(storage.host);
      const host = new NativeHost({ runtime, locks: new FakeLocks() });
      const call = host.update(SLOT, c.fn);
      if (c.error) await assert.rejects(call, c.error);
      else assert.deepEqual(await call, c.result);
      assert.deepEqual(sentOf(runtime).map((m) => m.op), ['load', ...c.after]);
      host.close();
    });
  }
});

describe('checks before a call', () => {
  it('refuses bad slots and non-string records without sending anything', async () => {
    const runtime = new FakeRuntime((message) => ok[message.op]());
    const host = new NativeHost({ runtime });
    for (const slot of ['Agent', 'agent-', 'agent-0123456789ABCDEF0123456789abcdef', 'agent\n', '', null]) {
      await assert.rejects(host.status(slot), RangeError, String(slot));
    }
    // Arguments of the wrong types on purpose, for the run-time checks.
    await assert.rejects(host.save(SLOT, /** @type {any} */ ({ v: 1 })), TypeError);
    await assert.rejects(host.update(SLOT, /** @type {any} */ ('not a function')), TypeError);
    assert.equal(runtime.ports.length, 0);
  });

  // options, the option the error must name (null: accepted), the error's type (default RangeError)
  /** @type {{ options: object, names: string | null, type?: ErrorConstructor }[]} */
  const options = [
    { options: { mode: 'oneshot' }, names: 'mode' },
    { options: { mode: 'bogus' }, names: 'mode' },
    { options: { mode: 'oneShot' }, names: null },
    { options: { idleMs: 2 ** 31 }, names: 'idleMs' },
    { options: { idleMs: 2 ** 31 - 1 }, names: null },
    { options: { idleMs: Infinity }, names: null },
    { options: { idleMs: -1 }, names: 'idleMs' },
    { options: { idleMs: NaN }, names: 'idleMs' },
    { options: { idleMs: '3000' }, names: 'idleMs' },
    { options: { idleMs: 0 }, names: null },
    { options: { timeoutMs: 0 }, names: 'timeoutMs' },
    { options: { timeoutMs: 2 ** 31 }, names: 'timeoutMs' },
    { options: { retry: { attempts: 0 } }, names: 'retry.attempts' },
    { options: { retry: { attempts: 2.5 } }, names: 'retry.attempts' },
    { options: { retry: { attempts: 17 } }, names: 'retry.attempts' },
    { options: { retry: { baseDelayMs: -1 } }, names: 'retry.baseDelayMs' },
    { options: { retry: { attempts: 16, baseDelayMs: 10000 } }, names: null },
    { options: { retry: 5 }, names: 'retry', type: TypeError },
    { options: { locks: {} }, names: 'locks', type: TypeError },
    { options: { locks: new FakeLocks() }, names: null },
    { options: { hostName: 5 }, names: 'hostName', type: TypeError },
    { options: { hostName: '' }, names: 'hostName', type: TypeError },
    { options: { runtime: { connectNative() {} } }, names: 'runtime', type: TypeError },
  ];
  for (const c of options) {
    it(`options ${JSON.stringify(c.options)}`, () => {
      const make = () => new NativeHost({ runtime: new FakeRuntime(() => undefined), ...c.options });
      if (c.names === null) make();
      else assert.throws(make, (error) => error instanceof (c.type ?? RangeError) && error.message.startsWith(`${c.names} must be`));
    });
  }

  // per-call options, what the error names, its type
  const callOptions = [
    { options: null, says: /^TypeError: The call options must be an object of options \(or left out\), not null\.$/ },
    { options: 5000, says: /^TypeError: The call options must be an object/ },
    { options: { timeout: 5000 }, says: /^TypeError: The call options: unknown option "timeout"; the options are timeoutMs, signal\.$/ },
    { options: { timeoutMs: 1, singal: undefined }, says: /unknown option "singal"/ },
    { options: { timeoutMs: -5 }, says: /^RangeError: timeoutMs must be/ },
    { options: { timeoutMs: 0 }, says: /^RangeError: timeoutMs must be a number of milliseconds from 1/ },
    { options: { timeoutMs: 2 ** 31 }, says: /^RangeError: timeoutMs must be/ },
    { options: { signal: {} }, says: /^TypeError: signal must be an AbortSignal/ },
  ];
  it('checks per-call options before sending anything', async () => {
    const runtime = new FakeRuntime((message) => ok[message.op]());
    const host = new NativeHost({ runtime });
    for (const c of callOptions) {
      for (const call of [(o) => host.status(SLOT, o), (o) => host.save(SLOT, '{}', o), (o) => host.update(SLOT, () => null, o)]) {
        const error = await failureOf(call(c.options));
        assert.match(String(error), c.says, JSON.stringify(c.options));
        assert.deepEqual([error.kind, error.outcome], ['argument', 'not-sent']);
      }
    }
    assert.equal(runtime.ports.length, 0);
  });

  it('refuses NativeHost options it does not know, naming them', () => {
    const runtime = new FakeRuntime(() => undefined);
    /** @type {[any, RegExp][]} */
    const unknownOptions = [
      [null, /^TypeError: NativeHost options must be an object/],
      [{ runtime, timeout: 1, idle: 2 }, /^TypeError: NativeHost options: unknown options "timeout", "idle"; the options are mode, /],
      [{ runtime, retry: { attempt: 2 } }, /^TypeError: retry: unknown option "attempt"/],
      [{ runtime, relay: 'yes' }, /^TypeError: relay must be true or false/],
      [{ runtime, relay: true }, /^TypeError: relay must be left out with runtime/],
    ];
    for (const [options, says] of unknownOptions) {
      assert.throws(() => new NativeHost(options), (error) => says.test(String(error)) && isClientError(error) && error.kind === 'argument', String(says));
    }
  });
});

describe('every error says what it is', () => {
  // What the client refuses, how, and the built-in class its error extends.
  const refusals = [
    { name: 'a bad slot', run: (h) => h.status('Agent'), type: RangeError },
    { name: 'a record that is not a string', run: (h) => h.save(SLOT, { v: 1 }), type: TypeError },
    { name: 'update without a function', run: (h) => h.update(SLOT, 'f'), type: TypeError },
    { name: "an update function's result that is not a text", run: (h) => h.update(SLOT, () => 42), type: TypeError },
    { name: 'null options', run: (h) => h.load(SLOT, null), type: TypeError },
    { name: 'a bad profile id', run: () => profileSlot('ABC'), type: RangeError },
    { name: 'a bad option', run: () => new NativeHost({ idleMs: -1 }), type: RangeError },
  ];
  for (const c of refusals) {
    it(`${c.name}: kind "argument", not sent`, async () => {
      const host = new NativeHost({ runtime: new FakeRuntime(storageHost({ delay: 0 }).host) });
      const error = await failureOf(Promise.resolve().then(() => c.run(host)));
      assert.ok(error instanceof c.type, String(error));
      assert.ok(isClientError(error));
      assert.deepEqual([error.kind, error.outcome], ['argument', 'not-sent']);
      host.close();
    });
  }
});

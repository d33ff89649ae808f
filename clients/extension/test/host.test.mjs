// The host object against a fake chrome.runtime: order on one port, idle
// close and reopen, disconnects, the error kinds and the transient retry.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import {
  HostError,
  HostExitedError,
  HostUnavailableError,
  NativeHost,
  ProtocolError,
} from '../dist/index.js';
import { failure, FakeRuntime, ok, sleep } from './fake_runtime.mjs';

const SLOT = 'agent';
const PROFILE = 'agent-0123456789abcdef0123456789abcdef';
const NO_RETRY = { attempts: 1 };
const FAST_RETRY = { attempts: 4, baseDelayMs: 1 };

describe('session', () => {
  it('sends a burst in order on one port and matches replies by order', async () => {
    const runtime = new FakeRuntime(() => undefined);
    const host = new NativeHost({ runtime, idleMs: 1000 });
    const calls = [
      host.status(SLOT),
      host.save(PROFILE, '{"v":1}'),
      host.load(SLOT),
      host.delete(PROFILE),
    ];
    await sleep(5);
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
    assert.deepEqual(status.value, { available: true, backend: 'windows-dpapi', present: true });
    assert.ok(save.reason instanceof HostError);
    assert.equal(save.reason.op, 'save');
    assert.equal(save.reason.code, 'INVALID_VALUE');
    assert.deepEqual(load.value, { present: true, value: '{"v":1}' });
    assert.deepEqual(removed.value, { present: false });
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

  it('rejects every waiting call with HostExitedError when the host exits, then reconnects', async () => {
    const runtime = new FakeRuntime(() => undefined);
    const host = new NativeHost({ runtime, retry: NO_RETRY });
    const first = host.status(SLOT);
    const second = host.save(SLOT, '{}');
    await sleep(5);
    runtime.ports[0].reply(ok.status());
    runtime.ports[0].hostDisconnect('Native host has exited.');
    assert.deepEqual(await first, { available: true, backend: 'windows-dpapi', present: false });
    await assert.rejects(second, (error) => {
      assert.ok(error instanceof HostExitedError);
      assert.equal(error.kind, 'exited');
      assert.equal(error.op, 'save');
      assert.equal(error.message, 'Native host has exited.');
      return true;
    });
    runtime.host = (message) => ok[message.op]();
    assert.deepEqual(await host.delete(SLOT), { present: false });
    assert.equal(runtime.ports.length, 2);
    host.close();
  });

  it('gives calls queued behind a start-up refusal the same host error', async () => {
    const runtime = new FakeRuntime(() => undefined);
    const host = new NativeHost({ runtime });
    const calls = [host.status(SLOT), host.load(SLOT)];
    await sleep(5);
    // The host answers before reading any request, then exits.
    runtime.ports[0].reply(failure('UNAUTHORIZED_CALLER', 'This browser extension is not approved for this native host.'));
    runtime.ports[0].hostDisconnect('Native host has exited.');
    for (const [index, result] of (await Promise.allSettled(calls)).entries()) {
      assert.ok(result.reason instanceof HostError, `call ${index}`);
      assert.equal(result.reason.code, 'UNAUTHORIZED_CALLER');
      assert.equal(result.reason.op, ['status', 'load'][index]);
    }
  });

  it('closes the session on a reply of the wrong shape', async () => {
    const runtime = new FakeRuntime(() => undefined);
    const host = new NativeHost({ runtime });
    const first = host.status(SLOT);
    const second = host.load(SLOT);
    await sleep(5);
    runtime.ports[0].reply(ok.load()); // a load response where a status one is due
    await assert.rejects(first, ProtocolError);
    await assert.rejects(second, HostExitedError);
    assert.equal(runtime.ports[0].closedByClient, true);
  });
});

describe('error kinds', () => {
  const NOT_FOUND = 'Specified native messaging host not found.';
  const FORBIDDEN = 'Access to the specified native messaging host is forbidden.';
  // name, mode, what the fake host does, the expected class, the expected message
  const cases = [
    { name: 'session: not installed', mode: 'session', port: (p) => p.hostDisconnect(NOT_FOUND), type: HostUnavailableError, message: NOT_FOUND },
    { name: 'session: not allowed', mode: 'session', port: (p) => p.hostDisconnect(FORBIDDEN), type: HostUnavailableError, message: FORBIDDEN },
    { name: 'session: host exited', mode: 'session', port: (p) => p.hostDisconnect('Native host has exited.'), type: HostExitedError, message: 'Native host has exited.' },
    { name: 'session: host error', mode: 'session', port: (p) => p.reply(failure('INVALID_MESSAGE', 'Use an agent slot or a profile-scoped agent slot.')), type: HostError, message: 'Use an agent slot or a profile-scoped agent slot.' },
    { name: 'one-shot: not allowed', mode: 'oneShot', answer: { lastError: FORBIDDEN }, type: HostUnavailableError, message: FORBIDDEN },
    { name: 'one-shot: host exited', mode: 'oneShot', answer: { lastError: 'Native host has exited.' }, type: HostExitedError, message: 'Native host has exited.' },
    { name: 'one-shot: host error', mode: 'oneShot', answer: failure('UNAUTHORIZED_CALLER', 'This browser extension is not approved for this native host.'), type: HostError, message: 'This browser extension is not approved for this native host.' },
    { name: 'one-shot: reply of another operation', mode: 'oneShot', answer: ok.save(), type: ProtocolError, message: 'Unexpected reply to status: response for "save".' },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const runtime = new FakeRuntime((message, port) => {
        if (port) c.port(port);
        return c.answer;
      });
      const host = new NativeHost({ runtime, mode: c.mode });
      await assert.rejects(host.status(SLOT), (error) => {
        assert.ok(error instanceof c.type, `${error.name}: ${error.message}`);
        assert.equal(error.message, c.message);
        assert.equal(error.op, 'status');
        return true;
      });
      host.close();
    });
  }

  it('reports a missing nativeMessaging permission as unavailable, in both modes', async () => {
    for (const mode of ['session', 'oneShot']) {
      const host = new NativeHost({ mode }); // no chrome.runtime in Node
      await assert.rejects(host.load(SLOT), HostUnavailableError, mode);
    }
  });
});

describe('retry of transient storage failures', () => {
  const REPLACE = failure('STORAGE_UNAVAILABLE', 'Cannot replace the protected agent record.');
  const UNVERIFIED_REMOVAL = failure('STORAGE_UNAVAILABLE', 'The agent connection could not be verified after removal.');
  const UNVERIFIED_SAVE = failure('STORAGE_UNAVAILABLE', 'The agent connection could not be verified after saving.');
  const OPEN = failure('STORAGE_UNAVAILABLE', 'Cannot open the protected agent record.');

  /** A host that answers from `script` in turn, then with the success response. */
  function scripted(script) {
    const replies = [...script];
    return (message) => replies.shift() ?? ok[message.op]();
  }

  for (const mode of ['session', 'oneShot']) {
    it(`${mode}: a save and a delete succeed after transient failures`, async () => {
      const runtime = new FakeRuntime(scripted([REPLACE, REPLACE]));
      const host = new NativeHost({ runtime, mode, retry: FAST_RETRY });
      assert.deepEqual(await host.save(SLOT, '{}'), { present: true });
      runtime.host = scripted([UNVERIFIED_REMOVAL, UNVERIFIED_REMOVAL, UNVERIFIED_REMOVAL]);
      assert.deepEqual(await host.delete(SLOT), { present: false });
      const sent = mode === 'session' ? runtime.ports.flatMap((p) => p.sent) : runtime.oneShots.map((c) => c.message);
      assert.deepEqual(sent.map((m) => m.op), ['save', 'save', 'save', 'delete', 'delete', 'delete', 'delete']);
      host.close();
    });
  }

  it('reports the error after the last attempt', async () => {
    const runtime = new FakeRuntime(() => REPLACE);
    const host = new NativeHost({ runtime, retry: FAST_RETRY });
    await assert.rejects(host.save(SLOT, '{}'), (error) => {
      assert.ok(error instanceof HostError);
      assert.equal(error.transient, true);
      assert.equal(error.attempts, 4);
      return true;
    });
    assert.equal(runtime.ports.flatMap((p) => p.sent).length, 4);
    host.close();
  });

  // Sent once only: a conflict, final errors, and transient texts on the wrong operation.
  const once = [
    { name: 'save read back another record (conflict)', call: (h) => h.save(SLOT, '{}'), reply: UNVERIFIED_SAVE, conflict: true },
    { name: 'load that cannot open the file', call: (h) => h.load(SLOT), reply: OPEN, conflict: false },
    { name: 'invalid record', call: (h) => h.save(SLOT, '{}'), reply: failure('INVALID_VALUE', 'The agent connection record is incomplete.'), conflict: false },
    { name: 'replace failure text on a delete', call: (h) => h.delete(SLOT), reply: REPLACE, conflict: false },
  ];
  for (const c of once) {
    it(`does not retry: ${c.name}`, async () => {
      const runtime = new FakeRuntime(() => c.reply);
      const host = new NativeHost({ runtime, retry: FAST_RETRY });
      await assert.rejects(c.call(host), (error) => {
        assert.ok(error instanceof HostError);
        assert.equal(error.transient, false);
        assert.equal(error.conflict, c.conflict);
        assert.equal(error.attempts, 1);
        return true;
      });
      assert.equal(runtime.ports[0].sent.length, 1);
      host.close();
    });
  }

  it('can be turned off', async () => {
    const runtime = new FakeRuntime(() => REPLACE);
    const host = new NativeHost({ runtime, retry: false });
    await assert.rejects(host.save(SLOT, '{}'), HostError);
    assert.equal(runtime.ports[0].sent.length, 1);
    host.close();
  });
});

describe('input checks before a call', () => {
  it('refuses bad slots and non-string records without sending anything', async () => {
    const runtime = new FakeRuntime((message) => ok[message.op]());
    const host = new NativeHost({ runtime });
    for (const slot of ['Agent', 'agent-', 'agent-0123456789ABCDEF0123456789abcdef', 'agent\n', '', null]) {
      await assert.rejects(host.status(slot), RangeError, String(slot));
    }
    await assert.rejects(host.save(SLOT, { v: 1 }), TypeError);
    assert.equal(runtime.ports.length, 0);
  });
});

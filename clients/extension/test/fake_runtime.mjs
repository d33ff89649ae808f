// A stand-in for chrome.runtime's native messaging, driven by the test, and
// one for Firefox's promise-based browser.runtime.
//
// Like the browser, it delivers every event asynchronously (with
// setImmediate, so tests that fake setTimeout still see replies) and sets
// `lastError` only while a callback or disconnect listener runs.

import { realmLocks } from '../dist/locks.js';

export class FakePort {
  constructor(runtime, name) {
    this.runtime = runtime;
    this.name = name;
    this.sent = [];
    this.closedByClient = false;
    this.closedByHost = false;
    this.messageListeners = [];
    this.disconnectListeners = [];
    this.onMessage = { addListener: (f) => this.messageListeners.push(f) };
    this.onDisconnect = { addListener: (f) => this.disconnectListeners.push(f) };
  }

  postMessage(message) {
    if (this.closedByClient || this.closedByHost) throw new Error('Attempting to use a disconnected port object');
    this.sent.push(structuredClone(message));
    if (this.runtime.host) {
      const reply = this.runtime.host(message, this);
      if (reply !== undefined) this.reply(reply);
    }
  }

  disconnect() {
    this.closedByClient = true;
  }

  /** The host writes one response. */
  reply(message) {
    setImmediate(() => {
      if (this.closedByClient) return;
      for (const f of this.messageListeners) f(structuredClone(message));
    });
  }

  /** The host goes away; `error` becomes lastError in the disconnect listeners. */
  hostDisconnect(error = 'Native host has exited.') {
    setImmediate(() => {
      if (this.closedByClient) return;
      this.closedByHost = true;
      this.runtime.withLastError(error, () => {
        for (const f of this.disconnectListeners) f(this);
      });
    });
  }
}

export class FakeRuntime {
  /**
   * host(message, port) answers a request: a response object, or undefined
   * to answer later by hand (port.reply). For one-shot calls it may also
   * return {lastError: text}.
   */
  constructor(host) {
    this.host = host;
    this.ports = [];
    this.oneShots = [];
    this.lastError = undefined;
  }

  withLastError(message, f) {
    this.lastError = message === undefined ? undefined : { message };
    try {
      f();
    } finally {
      this.lastError = undefined;
    }
  }

  connectNative(name) {
    const port = new FakePort(this, name);
    this.ports.push(port);
    return port;
  }

  sendNativeMessage(name, message, callback) {
    this.oneShots.push({ name, message: structuredClone(message) });
    const answer = this.host(message, null);
    if (answer === undefined) return; // never answers
    setImmediate(() => {
      if (answer && answer.lastError) this.withLastError(answer.lastError, () => callback(undefined));
      else callback(structuredClone(answer));
    });
  }
}

/** A port of Firefox's browser.runtime: an ending error is in `error`; lastError stays unset. */
class FakeBrowserPort extends FakePort {
  constructor(runtime, name) {
    super(runtime, name);
    this.error = null;
  }

  /**
   * The host goes away: `error` (a text, or undefined for none, as when a host exits) becomes port.error.
   * @override
   */
  hostDisconnect(error) {
    setImmediate(() => {
      if (this.closedByClient) return;
      this.closedByHost = true;
      this.error = error === undefined ? null : new Error(error);
      for (const f of this.disconnectListeners) f(this);
    });
  }
}

/**
 * A stand-in for Firefox's browser.runtime: sendNativeMessage returns a
 * promise (rejected with an Error for {lastError: text}) and takes no
 * callback; ports are FakeBrowserPorts.
 */
export class FakeBrowserRuntime extends FakeRuntime {
  /** @override */
  connectNative(name) {
    const port = new FakeBrowserPort(this, name);
    this.ports.push(port);
    return port;
  }

  /** @override */
  sendNativeMessage(name, message, ...rest) {
    if (rest.some((arg) => arg !== undefined)) throw new TypeError('Incorrect argument types for runtime.sendNativeMessage.');
    this.oneShots.push({ name, message: structuredClone(message) });
    const answer = this.host(message, null);
    return new Promise((resolve, reject) => {
      if (answer === undefined) return; // never answers
      setImmediate(() => (answer && 'lastError' in answer ? reject(new Error(answer.lastError)) : resolve(structuredClone(answer))));
    });
  }
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
/** Lets every event already queued (replies, disconnects) be delivered. */
export const settleEvents = async (rounds = 5) => {
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setImmediate(resolve));
};

/**
 * A stand-in for navigator.locks, shared by the NativeHosts of a test as
 * one extension's contexts share theirs: the client's own lock manager for
 * one realm (exclusive locks per name, granted in request order, with
 * AbortSignal support), recording every name requested and the most
 * holders a name ever had at once.
 */
export class FakeLocks {
  constructor() {
    this.requested = [];
    this.holders = new Map();
    this.maxHolders = 0;
    this.locks = realmLocks();
  }

  request(name, options, callback) {
    this.requested.push(name);
    return this.locks.request(name, options, async () => {
      const held = (this.holders.get(name) ?? 0) + 1;
      this.holders.set(name, held);
      this.maxHolders = Math.max(this.maxHolders, held);
      try {
        return await callback();
      } finally {
        this.holders.set(name, this.holders.get(name) - 1);
      }
    });
  }
}

/**
 * A host with real slots behind any number of ports: each request is
 * answered after `delay` turns of the event loop. A save whose time on disk
 * overlaps another save of the same slot fails with "Cannot replace the
 * protected agent record." (the file is held by the other writer), as under
 * Wine. `overlaps` counts such collisions.
 */
export function storageHost({ delay = 3 } = {}) {
  const slots = new Map();
  const writing = new Map();
  const state = { slots, overlaps: 0, saves: 0 };
  state.host = (message, port) => {
    const answer = (reply) => {
      let turns = delay;
      const step = () => (turns-- > 0 ? setImmediate(step) : port.reply(reply()));
      step();
    };
    const { op, slot } = message;
    if (op === 'save') {
      const busy = writing.get(slot) ?? 0;
      writing.set(slot, busy + 1);
      answer(() => {
        writing.set(slot, writing.get(slot) - 1);
        if (busy > 0) {
          state.overlaps++;
          return failure('STORAGE_UNAVAILABLE', 'Cannot replace the protected agent record.');
        }
        state.saves++;
        slots.set(slot, message.value);
        return ok.save();
      });
    } else if (op === 'delete') {
      answer(() => {
        slots.delete(slot);
        return ok.delete();
      });
    } else if (op === 'load') {
      answer(() => ok.load(slots.get(slot) ?? null));
    } else {
      answer(() => ok.status(slots.has(slot)));
    }
    return undefined;
  };
  return state;
}

export const ok = {
  status: (present = false) => ({ available: true, backend: 'windows-dpapi', ok: true, op: 'status', present }),
  save: () => ({ ok: true, op: 'save', present: true }),
  load: (value = null) => ({ ok: true, op: 'load', present: value !== null, value }),
  delete: () => ({ ok: true, op: 'delete', present: false }),
};

export const failure = (code, message) => ({ error: { code, message }, ok: false });

/** One end of a chrome.runtime.Port between two contexts of an extension. */
class FakeRuntimePort {
  constructor(name, sender) {
    this.name = name;
    this.sender = sender;
    this.other = undefined;
    this.disconnected = false;
    this.messageListeners = [];
    this.disconnectListeners = [];
    this.onMessage = { addListener: (f) => this.messageListeners.push(f) };
    this.onDisconnect = { addListener: (f) => this.disconnectListeners.push(f) };
  }

  postMessage(message) {
    if (this.disconnected) throw new Error('Attempting to use a disconnected port object');
    const copy = structuredClone(message);
    setImmediate(() => {
      if (this.other.disconnected) return;
      for (const f of this.other.messageListeners) f(copy);
    });
  }

  disconnect() {
    if (this.disconnected) return;
    this.disconnected = true;
    setImmediate(() => this.other.ended());
  }

  /** The other side went away: this side's disconnect listeners run (once). */
  ended() {
    if (this.disconnected) return;
    this.disconnected = true;
    for (const f of this.disconnectListeners) f(this);
  }
}

/**
 * chrome.runtime.connect and onConnect between an extension's contexts, as
 * the browser does them: each connect makes a pair of ports, every event is
 * delivered asynchronously and messages are copied; a connect nobody listens
 * for is disconnected. `server(native)` is the service worker's
 * chrome.runtime, with the native messaging of a FakeRuntime; `client(url)`
 * that of a context at `url` (an extension page by default; a web page's URL
 * for a content script).
 */
export class FakeMessaging {
  constructor(origin = 'chrome-extension://abcdefghijklmnopabcdefghijklmnop/') {
    this.origin = origin;
    this.listeners = [];
    /** The client ends of every port opened, oldest first. */
    this.ports = [];
  }

  server(native) {
    return {
      get lastError() {
        return native.lastError;
      },
      connectNative: (name) => native.connectNative(name),
      sendNativeMessage: (name, message, callback) => native.sendNativeMessage(name, message, callback),
      getURL: (file) => `${this.origin}${file}`,
      onConnect: {
        addListener: (f) => this.listeners.push(f),
        removeListener: (f) => (this.listeners = this.listeners.filter((g) => g !== f)),
      },
    };
  }

  client(url = `${this.origin}offscreen.html`) {
    return { connect: ({ name }) => this.connect(name, url) };
  }

  connect(name, url) {
    const sender = { url, id: 'abcdefghijklmnopabcdefghijklmnop' };
    const near = new FakeRuntimePort(name, undefined);
    const far = new FakeRuntimePort(name, sender);
    near.other = far;
    far.other = near;
    this.ports.push(near);
    setImmediate(() => {
      if (this.listeners.length === 0) near.ended();
      else for (const f of this.listeners) f(far);
    });
    return near;
  }
}

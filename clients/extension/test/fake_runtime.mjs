// A stand-in for chrome.runtime's native messaging, driven by the test.
//
// Like the browser, it delivers every event asynchronously and sets
// `lastError` only while a callback or disconnect listener runs.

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
    setTimeout(() => {
      if (this.closedByClient) return;
      for (const f of this.messageListeners) f(structuredClone(message));
    }, 0);
  }

  /** The host goes away; `error` becomes lastError in the disconnect listeners. */
  hostDisconnect(error = 'Native host has exited.') {
    setTimeout(() => {
      if (this.closedByClient) return;
      this.closedByHost = true;
      this.runtime.withLastError(error, () => {
        for (const f of this.disconnectListeners) f(this);
      });
    }, 0);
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
    setTimeout(() => {
      if (answer && answer.lastError) this.withLastError(answer.lastError, () => callback(undefined));
      else callback(structuredClone(answer));
    }, 0);
  }
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export const ok = {
  status: (present = false) => ({ available: true, backend: 'windows-dpapi', ok: true, op: 'status', present }),
  save: () => ({ ok: true, op: 'save', present: true }),
  load: (value = null) => ({ ok: true, op: 'load', present: value !== null, value }),
  delete: () => ({ ok: true, op: 'delete', present: false }),
};

export const failure = (code, message) => ({ error: { code, message }, ok: false });

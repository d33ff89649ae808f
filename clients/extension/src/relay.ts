// The relay: native messaging and the slot locks for contexts that have
// neither, through the extension's service worker.
//
// Offscreen documents and content scripts have no
// chrome.runtime.connectNative, and a content script's navigator.locks
// belongs to the web page it runs in, not to the extension. The service
// worker calls serveRelay(); such a context makes its NativeHost with
// { relay: true } and uses the same API. Underneath, each native port, each
// one-shot call and each held slot lock is one chrome.runtime.connect port
// to the service worker:
//
//   native port   → {open: hostName}, then {message} each way; the service
//                   worker answers {opened} once connectNative returned,
//                   and {closed: lastError text} before it disconnects when
//                   the host's port ends. Either side disconnecting ends the
//                   other, so a relayed session that is closed or aborted
//                   ends its host process too.
//   one-shot call → {send: hostName, message}; answered by {reply} or
//                   {lastError: text}.
//   slot lock     → {lock: name}; {granted} once the service worker holds
//                   navigator.locks' lock of that name, which it keeps until
//                   the port disconnects. A waiting request that is aborted
//                   disconnects and is withdrawn. While it holds a lock the
//                   client sends a message every 10 s, which keeps the
//                   service worker running; a worker stopped anyway
//                   releases the lock, and the write under it goes on
//                   unprotected (the browser gives no way to take it back).
//
// So the browser's texts reach the client unchanged and every error keeps
// its kind, the locks stay one per slot across all of the extension's
// contexts, and the client's time limits and aborts work as they do
// directly. The relay serves the extension's own pages and offscreen
// documents, and content scripts only when asked to (they run inside web
// pages); it passes on only the host names it is given. A refusal, or no
// relay at all, is a ContextError (errors.ts, RELAY_REFUSALS); a service
// worker that goes away with a call relayed, a HostExitedError.

import { ArgumentTypeError, ContextError, RELAY_GONE, RELAY_REFUSALS } from './errors.js';
import { HOST_NAME } from './host_name.js';
import { checkOptions, hasMethods } from './options.js';
import { nativeRuntime } from './promise_runtime.js';
import type { LockManagerLike, NativePort, NativeRuntime } from './types.js';

/** The name of every relay port. */
export const RELAY_PORT_NAME = 'ostrel.relay';

/** How long a held lock's port stays quiet before it says it is still there (a message keeps a service worker alive). */
const KEEPALIVE_MS = 10000;

/** The part of a chrome.runtime.Port the relay uses, on either side. */
export interface RuntimePort {
  readonly name: string;
  readonly sender?: { url?: string; id?: string };
  postMessage(message: unknown): void;
  disconnect(): void;
  onMessage: { addListener(callback: (message: unknown) => void): void };
  onDisconnect: { addListener(callback: (port: RuntimePort) => void): void };
}

/** The part of chrome.runtime the relay's client side uses. */
export interface RelayClientRuntime {
  readonly lastError?: { message?: string } | undefined;
  connect(options: { name: string }): RuntimePort;
}

/** The part of chrome.runtime serveRelay uses. */
export interface RelayServerRuntime extends NativeRuntime {
  onConnect: {
    addListener(callback: (port: RuntimePort) => void): void;
    removeListener(callback: (port: RuntimePort) => void): void;
  };
  getURL(path: string): string;
}

export interface RelayOptions {
  /** The host names passed on. Default: ["com.ostrel.native_host"]. */
  hostNames?: string[];
  /** Whether content scripts may use the relay (they run inside web pages). Default false. */
  contentScripts?: boolean;
  /** The lock manager holding the slot locks. Default navigator.locks. */
  locks?: LockManagerLike;
  /** chrome.runtime or a stand-in. Default: the service worker's chrome.runtime. */
  runtime?: RelayServerRuntime;
}

interface Envelope {
  open?: string;
  send?: string;
  lock?: string;
  message?: unknown;
}

function chromeRuntime(): unknown {
  return (globalThis as { chrome?: { runtime?: unknown } }).chrome?.runtime;
}

/**
 * Serves the relay from the service worker (call it once, at the top level
 * of the service worker's script, so it is listening whenever the worker
 * wakes). Returns a function that stops serving. Throws an ArgumentTypeError
 * for an option it does not know or of the wrong kind.
 */
export function serveRelay(options?: RelayOptions): () => void {
  const given = checkOptions('serveRelay options', options, ['hostNames', 'contentScripts', 'locks', 'runtime']);
  const runtime = (given.runtime ?? chromeRuntime()) as RelayServerRuntime | undefined;
  if (!hasMethods(runtime, 'connectNative', 'sendNativeMessage', 'getURL') || !hasMethods(runtime?.onConnect, 'addListener')) {
    throw new ArgumentTypeError(
      'serveRelay runs in the service worker of an extension with the "nativeMessaging" permission (it needs chrome.runtime.connectNative).',
    );
  }
  const hostNames = given.hostNames ?? [HOST_NAME];
  if (!Array.isArray(hostNames) || !hostNames.every((name) => typeof name === 'string')) {
    throw new ArgumentTypeError('hostNames must be an array of host names.');
  }
  if (given.contentScripts !== undefined && typeof given.contentScripts !== 'boolean') {
    throw new ArgumentTypeError('contentScripts must be true or false.');
  }
  const locks = given.locks ?? (globalThis as { navigator?: { locks?: LockManagerLike } }).navigator?.locks;
  if (!hasMethods(locks, 'request')) throw new ArgumentTypeError('locks must be a lock manager such as navigator.locks.');
  const server = runtime as RelayServerRuntime;
  // Firefox's (browser.runtime, which its chrome.runtime is) reports the browser's texts its own way.
  const native = nativeRuntime(server);
  const origin = server.getURL('');
  const listener = (port: RuntimePort) => {
    if (port.name !== RELAY_PORT_NAME) return;
    const fromExtension = typeof port.sender?.url === 'string' && port.sender.url.startsWith(origin);
    if (!fromExtension && given.contentScripts !== true) {
      refuse(port, RELAY_REFUSALS.contentScript);
      return;
    }
    let first = true;
    port.onMessage.addListener((message) => {
      if (!first) return;
      first = false;
      const envelope = (typeof message === 'object' && message !== null ? message : {}) as Envelope;
      if (typeof envelope.lock === 'string') {
        holdLock(port, locks as LockManagerLike, envelope.lock);
        return;
      }
      const hostName = envelope.open ?? envelope.send;
      if (typeof hostName !== 'string' || !hostNames.includes(hostName)) {
        refuse(port, RELAY_REFUSALS.hostName);
        return;
      }
      if (envelope.open !== undefined) relaySession(port, native, hostName);
      else relayOneShot(port, native, hostName, envelope.message);
    });
  };
  server.onConnect.addListener(listener);
  return () => server.onConnect.removeListener(listener);
}

function refuse(port: RuntimePort, text: string): void {
  port.postMessage({ refused: text });
  port.disconnect();
}

/** Posts on `port` unless it is gone (its other side may disconnect at any time). */
function post(port: RuntimePort, message: unknown): void {
  try {
    port.postMessage(message);
  } catch {
    // Disconnected: its own listener ends the rest.
  }
}

function relaySession(port: RuntimePort, runtime: NativeRuntime, hostName: string): void {
  let native: NativePort;
  try {
    native = runtime.connectNative(hostName);
  } catch (error) {
    post(port, { closed: error instanceof Error ? error.message : String(error) });
    port.disconnect();
    return;
  }
  let ended = false;
  native.onMessage.addListener((message) => post(port, { message }));
  native.onDisconnect.addListener(() => {
    // lastError is set only while this listener runs.
    const text = runtime.lastError?.message ?? null;
    if (ended) return;
    ended = true;
    post(port, { closed: text });
    port.disconnect();
  });
  port.onMessage.addListener((envelope) => {
    if (ended || typeof envelope !== 'object' || envelope === null || !('message' in envelope)) return;
    try {
      native.postMessage((envelope as Envelope).message);
    } catch {
      // The host's port is gone: its disconnect listener tells the client.
    }
  });
  port.onDisconnect.addListener(() => {
    if (ended) return;
    ended = true;
    native.disconnect();
  });
  post(port, { opened: true });
}

function relayOneShot(port: RuntimePort, runtime: NativeRuntime, hostName: string, message: unknown): void {
  try {
    runtime.sendNativeMessage(hostName, message as object, (reply) => {
      const lastError = runtime.lastError;
      post(port, lastError ? { lastError: lastError.message ?? null } : { reply });
      port.disconnect();
    });
  } catch (error) {
    post(port, { lastError: error instanceof Error ? error.message : String(error) });
    port.disconnect();
  }
}

function holdLock(port: RuntimePort, locks: LockManagerLike, name: string): void {
  const withdrawn = new AbortController();
  let release!: () => void;
  const released = new Promise<void>((resolve) => (release = resolve));
  port.onDisconnect.addListener(() => {
    withdrawn.abort();
    release();
  });
  locks
    .request(name, { signal: withdrawn.signal }, () => {
      post(port, { granted: true });
      return released;
    })
    .catch(() => {
      // Withdrawn while waiting: the client has gone.
    });
}

/** Sets `lastError` only while `f` runs, as the browser does. */
class LastError {
  value: { message: string } | undefined;

  during(text: string, f: () => void): void {
    this.value = { message: text };
    try {
      f();
    } finally {
      this.value = undefined;
    }
  }
}

/** A native port whose other end is the relay in the service worker. */
class RelayedPort implements NativePort {
  private readonly messageListeners: Array<(message: unknown) => void> = [];
  private readonly disconnectListeners: Array<(port: NativePort) => void> = [];
  private gone = false;
  readonly onMessage = { addListener: (f: (message: unknown) => void) => void this.messageListeners.push(f) };
  readonly onDisconnect = { addListener: (f: (port: NativePort) => void) => void this.disconnectListeners.push(f) };

  constructor(
    private readonly port: RuntimePort,
    lastError: LastError,
    hostName: string,
  ) {
    let opened = false;
    let closed: string | undefined;
    port.onMessage.addListener((raw) => {
      const envelope = (raw ?? {}) as { opened?: boolean; message?: unknown; closed?: string | null; refused?: string };
      if (envelope.opened) opened = true;
      else if ('message' in envelope) for (const f of this.messageListeners) f(envelope.message);
      else if (typeof envelope.refused === 'string') closed = envelope.refused;
      else if ('closed' in envelope) closed = envelope.closed ?? '';
    });
    port.onDisconnect.addListener(() => {
      if (this.gone) return;
      this.gone = true;
      const text = closed !== undefined ? closed : opened ? RELAY_GONE : RELAY_REFUSALS.noRelay;
      const dispatch = () => {
        for (const f of this.disconnectListeners) f(this);
      };
      // An empty text: the host's port ended without a lastError.
      if (text === '') dispatch();
      else lastError.during(text, dispatch);
    });
    port.postMessage({ open: hostName });
  }

  postMessage(message: unknown): void {
    if (this.gone) throw new Error('Attempting to use a disconnected port object');
    this.port.postMessage({ message });
  }

  disconnect(): void {
    this.gone = true;
    this.port.disconnect();
  }
}

/**
 * A NativeRuntime whose native messaging goes through the service worker's
 * relay; undefined where there is no chrome.runtime.connect.
 */
export function relayRuntime(runtime: unknown = chromeRuntime()): NativeRuntime | undefined {
  if (!hasMethods(runtime, 'connect')) return undefined;
  const client = runtime as RelayClientRuntime;
  const lastError = new LastError();
  return {
    get lastError() {
      return lastError.value;
    },
    connectNative(hostName: string): NativePort {
      return new RelayedPort(client.connect({ name: RELAY_PORT_NAME }), lastError, hostName);
    },
    sendNativeMessage(hostName: string, message: object, callback: (response: unknown) => void): void {
      const port = client.connect({ name: RELAY_PORT_NAME });
      let answered = false;
      port.onMessage.addListener((raw) => {
        const envelope = (raw ?? {}) as { reply?: unknown; lastError?: string | null; refused?: string };
        if (answered) return;
        answered = true;
        if ('reply' in envelope) callback(envelope.reply);
        else lastError.during(envelope.refused ?? envelope.lastError ?? RELAY_GONE, () => callback(undefined));
      });
      port.onDisconnect.addListener(() => {
        if (answered) return;
        answered = true;
        lastError.during(RELAY_REFUSALS.noRelay, () => callback(undefined));
      });
      port.postMessage({ send: hostName, message });
    },
  };
}

/**
 * A lock manager whose locks the service worker's relay holds (in its
 * navigator.locks), so that they are the same locks every context of the
 * extension uses. A request whose signal aborts while it waits is
 * withdrawn and rejects with the signal's reason; one the relay does not
 * answer rejects with a ContextError.
 */
export function relayLocks(runtime: unknown = chromeRuntime()): LockManagerLike {
  return {
    request<T>(name: string, options: { signal?: AbortSignal }, callback: () => Promise<T>): Promise<T> {
      const { signal } = options;
      if (signal?.aborted) return Promise.reject(signal.reason);
      if (!hasMethods(runtime, 'connect')) {
        return Promise.reject(new ContextError(RELAY_REFUSALS.noRelay, 'save'));
      }
      const port = (runtime as RelayClientRuntime).connect({ name: RELAY_PORT_NAME });
      return new Promise<T>((resolve, reject) => {
        let state: 'waiting' | 'held' | 'done' = 'waiting';
        let refusal: string | undefined;
        const onAbort = () => {
          if (state !== 'waiting') return;
          state = 'done';
          port.disconnect();
          reject(signal!.reason);
        };
        signal?.addEventListener('abort', onAbort, { once: true });
        port.onMessage.addListener((raw) => {
          const envelope = (raw ?? {}) as { granted?: boolean; refused?: string };
          if (typeof envelope.refused === 'string') refusal = envelope.refused;
          if (envelope.granted !== true || state !== 'waiting') return;
          state = 'held';
          signal?.removeEventListener('abort', onAbort);
          const keepalive = setInterval(() => post(port, { keepalive: true }), KEEPALIVE_MS);
          void (async () => {
            try {
              resolve(await callback());
            } catch (error) {
              reject(error);
            } finally {
              clearInterval(keepalive);
              state = 'done';
              port.disconnect();
            }
          })();
        });
        port.onDisconnect.addListener(() => {
          if (state !== 'waiting') return;
          state = 'done';
          signal?.removeEventListener('abort', onAbort);
          reject(new ContextError(refusal ?? RELAY_REFUSALS.noRelay, 'save'));
        });
        port.postMessage({ lock: name });
      });
    },
  };
}

// The two ways to reach the host through the browser.
//
// One-shot: chrome.runtime.sendNativeMessage. The browser starts a host
// process for the call, takes its first reply and ends it: simple, but a
// host start per call (measured in docs/protocol.md, "Calling modes and
// their cost").
//
// Session: chrome.runtime.connectNative. One host process serves every call
// sent on the port, strictly in order, one response per request; responses
// carry no request id and error responses no "op", so the n-th reply answers
// the n-th request. Calls are written as they come (the host reads the next
// frame only after it answered the previous one) and the port is closed
// after `idleMs` without a pending call; the next call opens a new one. An
// open port also keeps an extension's service worker alive, which is one
// more reason not to hold it for long.
//
// Every request is sent within its call's scope (call_scope.ts): when the
// call's time limit passes with the request unanswered, the session is
// closed and every call still waiting on it fails with a HostTimeoutError
// (the host answers in order, so none of them can be answered any more).
// An aborted call fails at once. In a session its reply is still awaited
// and dropped, so the order of replies stays intact, but the port takes no
// new calls and is disconnected as soon as no call that is still wanted
// waits on it: then the browser ends the host process, and an open port no
// longer keeps the service worker alive. A one-shot call cannot be taken
// back: the browser keeps its host process until that process answers or
// exits, and only the call's promise settles at the limit or the abort.

import type { CallScope } from './call_scope.js';
import {
  browserError,
  ContextError,
  HostError,
  HostExitedError,
  HostTimeoutError,
  HostUnavailableError,
  type NativeHostError,
} from './errors.js';
import { browserNamespaceRuntime, type PromiseNativeRuntime, promiseRuntime } from './promise_runtime.js';
import { decodeReply } from './protocol.js';
import type { NativePort, NativeRuntime, Operation, Request, ResultOf } from './types.js';

export interface Transport {
  /** Sends `request` within its call's scope (time limit and cancellation). */
  send<O extends Operation>(request: Request<O>, scope: CallScope): Promise<ResultOf[O]>;
  close(): void;
}

const MISSING_PERMISSION =
  'Native messaging is not available here: the extension needs the "nativeMessaging" permission.';
const NO_NATIVE_MESSAGING_HERE =
  'This context has no chrome.runtime.connectNative (offscreen documents and content scripts have none): ' +
  'call the host from the service worker or an extension page, or through the relay: serveRelay() in the ' +
  'service worker and new NativeHost({ relay: true }) here.';
const NOT_AN_EXTENSION =
  "Native messaging is not available here: chrome.runtime.connectNative exists only in an extension's " +
  'service worker and pages.';

interface ExtensionRuntime {
  id?: unknown;
  getManifest?: () => { permissions?: unknown };
  getURL?: (path: string) => unknown;
}

function hasNativeMessaging(runtime: unknown): boolean {
  const candidate = runtime as Partial<NativeRuntime> | undefined;
  return typeof candidate?.connectNative === 'function' && typeof candidate.sendNativeMessage === 'function';
}

/**
 * Whether this context is at one of the extension's own addresses (its
 * pages, its background script), judged by `runtime`'s getURL. Firefox gives
 * a content script, which runs at its web page's address, connectNative and
 * sendNativeMessage that only fail ("An unexpected error occurred", as for a
 * host it cannot start; measured with Firefox ESR 153): there they are not
 * native messaging. True where either address is unknown (no `location`, or
 * no getURL).
 */
function atExtensionAddress(runtime: unknown): boolean {
  const here = (globalThis as { location?: { href?: unknown } }).location?.href;
  let extension: unknown;
  try {
    extension = (runtime as ExtensionRuntime).getURL?.('');
  } catch {
    // Not offered: unknown.
  }
  return typeof here !== 'string' || typeof extension !== 'string' || here.startsWith(extension);
}

/** The extension's runtime: browser.runtime where it exists (Firefox), otherwise chrome.runtime. */
function extensionRuntime(): unknown {
  return browserNamespaceRuntime() ?? (globalThis as { chrome?: { runtime?: unknown } }).chrome?.runtime;
}

/**
 * The extension's native messaging: browser.runtime's (promise-based, as
 * Firefox offers it) where it has connectNative, otherwise chrome.runtime's;
 * undefined outside an extension (or without the permission), and in a
 * Firefox content script (atExtensionAddress).
 */
export function browserRuntime(): NativeRuntime | undefined {
  const promised = browserNamespaceRuntime();
  if (hasNativeMessaging(promised)) {
    return atExtensionAddress(promised) ? promiseRuntime(promised as PromiseNativeRuntime) : undefined;
  }
  const chrome = (globalThis as { chrome?: { runtime?: unknown } }).chrome?.runtime;
  return hasNativeMessaging(chrome) ? (chrome as NativeRuntime) : undefined;
}

/**
 * Why this context has no native messaging: an extension whose manifest
 * lacks the permission is not set up (HostUnavailableError); an extension
 * context that has the permission but not the API (an offscreen document, a
 * content script), or no extension at all, is a ContextError.
 */
function noNativeMessaging(op: Operation): NativeHostError {
  const runtime = extensionRuntime() as ExtensionRuntime | undefined;
  if (typeof runtime?.id !== 'string') return new ContextError(NOT_AN_EXTENSION, op);
  let permissions: unknown;
  try {
    permissions = runtime.getManifest?.().permissions;
  } catch {
    // Not offered here either: judged as a context without the API.
  }
  if (Array.isArray(permissions) && !permissions.includes('nativeMessaging')) {
    return new HostUnavailableError(MISSING_PERMISSION, op);
  }
  return new ContextError(NO_NATIVE_MESSAGING_HERE, op);
}

/** The browser refused to start a call at once (it threw). */
function refused(op: Operation, error: unknown): HostUnavailableError {
  return new HostUnavailableError(error instanceof Error && error.message ? error.message : MISSING_PERMISSION, op);
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * One request's settlement: a promise with a listener on its call's scope
 * that goes away when the request settles, whichever way.
 */
class Call<T = unknown> {
  /** Settled: answered, failed, or (in a session, while still pending) aborted. */
  settled = false;
  private onStop: (() => void) | undefined;

  constructor(
    readonly op: Operation,
    readonly scope: CallScope,
    private readonly resolveWith: (result: T) => void,
    private readonly rejectWith: (error: NativeHostError) => void,
  ) {}

  /** Calls `fire` when the scope stops (time limit or abort) before the request settles. */
  watch(fire: () => void): void {
    this.onStop = fire;
    this.scope.signal.addEventListener('abort', fire, { once: true });
  }

  resolve(result: T): void {
    if (this.finish()) this.resolveWith(result);
  }

  reject(error: NativeHostError): void {
    if (this.finish()) this.rejectWith(error);
  }

  private finish(): boolean {
    if (this.settled) return false;
    this.settled = true;
    if (this.onStop) this.scope.signal.removeEventListener('abort', this.onStop);
    return true;
  }
}

/** One host process per call (chrome.runtime.sendNativeMessage). */
export class OneShotTransport implements Transport {
  constructor(
    private readonly runtime: NativeRuntime | undefined,
    private readonly hostName: string,
  ) {}

  send<O extends Operation>(request: Request<O>, scope: CallScope): Promise<ResultOf[O]> {
    const { op } = request;
    const runtime = this.runtime;
    if (scope.signal.aborted) return Promise.reject(scope.error(op, 'not-sent', 'send'));
    if (!runtime) return Promise.reject(noNativeMessaging(op));
    return new Promise((resolve, reject) => {
      const call = new Call<ResultOf[O]>(op, scope, resolve, reject);
      try {
        runtime.sendNativeMessage(this.hostName, request, (reply) => {
          // lastError is set only while this callback runs, and is read even
          // for a call already settled, so the browser does not log it.
          const lastError = runtime.lastError;
          if (lastError) {
            // A one-shot call gets one reply at most: none came.
            call.reject(browserError(lastError.message, op, 'unknown', true));
            return;
          }
          try {
            call.resolve(decodeReply(op, reply));
          } catch (error) {
            call.reject(error as NativeHostError);
          }
        });
      } catch (error) {
        call.reject(refused(op, error));
        return;
      }
      // The browser cannot take a one-shot call back: its late answer is dropped.
      call.watch(() => call.reject(scope.error(op, 'unknown')));
    });
  }

  close(): void {}
}

/** One open port and the calls waiting for their replies on it, oldest first. */
class Connection {
  readonly pending: Call[] = [];
  closed = false;
  /** Replies received so far. */
  replies = 0;
  /** An answer after which the host ends the connection. */
  final: HostError | undefined;
  /** Takes no new calls (one was aborted): disconnected once no wanted call waits on it. */
  retired = false;
  idleTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(readonly port: NativePort) {}
}

/** One host process for a burst of calls (chrome.runtime.connectNative), closed when idle. */
export class SessionTransport implements Transport {
  private current: Connection | undefined;
  /** Ports that take no new calls but still have calls waiting on them. */
  private readonly retired = new Set<Connection>();

  constructor(
    private readonly runtime: NativeRuntime | undefined,
    private readonly hostName: string,
    private readonly idleMs: number,
  ) {}

  send<O extends Operation>(request: Request<O>, scope: CallScope): Promise<ResultOf[O]> {
    const { op } = request;
    if (scope.signal.aborted) return Promise.reject(scope.error(op, 'not-sent', 'send'));
    return new Promise<ResultOf[O]>((resolve, reject) => {
      let connection: Connection;
      try {
        connection = this.current ?? this.open(op);
      } catch (error) {
        reject(error);
        return;
      }
      this.stopIdleTimer(connection);
      const call = new Call(op, scope, resolve as (result: unknown) => void, reject);
      try {
        connection.port.postMessage(request);
      } catch (error) {
        // The port went away before its disconnect event arrived: this
        // request did not leave; the ones before it may have.
        call.reject(new HostExitedError(errorText(error), op, 'not-sent'));
        this.end(connection, (c) => new HostExitedError(errorText(error), c.op, 'unknown'));
        return;
      }
      connection.pending.push(call);
      call.watch(() => {
        if (scope.expired) {
          const { timeoutMs } = scope;
          this.end(connection, (c) =>
            c === call
              ? new HostTimeoutError(`No answer from the host within ${timeoutMs} ms. The session was closed.`, c.op, timeoutMs)
              : new HostTimeoutError(`The session was closed: an earlier call got no answer within ${timeoutMs} ms.`, c.op, timeoutMs),
          );
          return;
        }
        // The aborted call stays pending, so its reply is still taken (and
        // dropped) in its turn; the port takes no new calls.
        call.reject(scope.error(op, 'unknown'));
        this.retire(connection);
      });
    });
  }

  /** Closes the port now; calls still waiting get a HostExitedError with an unknown outcome. */
  close(): void {
    for (const connection of [...this.retired, ...(this.current ? [this.current] : [])]) {
      this.end(connection, (c) => new HostExitedError('The session was closed with this call unanswered.', c.op, 'unknown'));
    }
  }

  private open(op: Operation): Connection {
    if (!this.runtime) throw noNativeMessaging(op);
    let port: NativePort;
    try {
      port = this.runtime.connectNative(this.hostName);
    } catch (error) {
      throw refused(op, error);
    }
    const connection = new Connection(port);
    port.onMessage.addListener((reply) => this.onReply(connection, reply));
    port.onDisconnect.addListener(() => {
      // lastError is set only while this listener runs.
      const text = this.runtime?.lastError?.message;
      this.end(connection, (c) =>
        connection.final
          ? new HostError(connection.final.unknownCode ?? connection.final.code, connection.final.message, c.op)
          : browserError(text, c.op, 'unknown', connection.replies === 0),
      );
    });
    this.current = connection;
    return connection;
  }

  private onReply(connection: Connection, reply: unknown): void {
    if (connection.closed) return;
    connection.replies++;
    const call = connection.pending.shift();
    if (!call) {
      // Nothing was asked: the replies no longer line up with the requests.
      this.end(connection, (c) => new HostExitedError('The session was closed after an unexpected reply.', c.op, 'unknown'));
      return;
    }
    try {
      call.resolve(decodeReply(call.op, reply));
    } catch (error) {
      const failure = error as NativeHostError;
      call.reject(failure);
      if (failure.kind === 'protocol') {
        // Once one reply is not what its call expects, the order cannot be trusted.
        this.end(connection, (c) => new HostExitedError('The session was closed after an unexpected reply.', c.op, 'unknown'));
        return;
      }
      if (failure instanceof HostError && failure.endsConnection) connection.final = failure;
    }
    if (connection.retired) this.retire(connection);
    else if (connection.pending.length === 0) this.startIdleTimer(connection);
  }

  /** Takes no new calls on `connection`; disconnects it once every call still on it was aborted. */
  private retire(connection: Connection): void {
    connection.retired = true;
    this.retired.add(connection);
    if (this.current === connection) this.current = undefined;
    if (connection.pending.every((c) => c.settled)) this.end(connection);
  }

  private startIdleTimer(connection: Connection): void {
    if (!Number.isFinite(this.idleMs)) return;
    connection.idleTimer = setTimeout(() => {
      if (connection.pending.length === 0) this.end(connection);
    }, this.idleMs);
  }

  private stopIdleTimer(connection: Connection): void {
    if (connection.idleTimer !== undefined) clearTimeout(connection.idleTimer);
    connection.idleTimer = undefined;
  }

  /** Disconnects (when still open) and rejects every waiting call with `errorFor(call)` (given whenever one may wait). */
  private end(connection: Connection, errorFor?: (call: Call) => NativeHostError): void {
    if (this.current === connection) this.current = undefined;
    this.retired.delete(connection);
    this.stopIdleTimer(connection);
    if (!connection.closed) {
      connection.closed = true;
      try {
        connection.port.disconnect();
      } catch {
        // Already disconnected by the other side.
      }
    }
    for (const call of connection.pending.splice(0)) if (!call.settled) call.reject(errorFor!(call));
  }
}

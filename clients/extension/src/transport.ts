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

import { browserError, HostError, HostExitedError, HostUnavailableError, NativeHostError } from './errors.js';
import { decodeReply, type Operation, type Request, type ResultOf } from './protocol.js';

/** The part of a chrome.runtime.Port that the client uses. */
export interface NativePort {
  postMessage(message: unknown): void;
  disconnect(): void;
  onMessage: { addListener(callback: (message: unknown) => void): void };
  onDisconnect: { addListener(callback: (port: NativePort) => void): void };
}

/** The part of chrome.runtime that the client uses (tests pass a fake). */
export interface NativeRuntime {
  readonly lastError?: { message?: string } | undefined;
  sendNativeMessage(application: string, message: object, callback: (response: unknown) => void): void;
  connectNative(application: string): NativePort;
}

export interface Transport {
  send<O extends Operation>(request: Request<O>): Promise<ResultOf[O]>;
  close(): void;
}

const MISSING_PERMISSION =
  'Native messaging is not available here: the extension needs the "nativeMessaging" permission.';

/** chrome.runtime of the extension, or undefined outside one (or without the permission). */
export function browserRuntime(): NativeRuntime | undefined {
  const chrome = (globalThis as { chrome?: { runtime?: Partial<NativeRuntime> } }).chrome;
  const runtime = chrome?.runtime;
  if (typeof runtime?.connectNative !== 'function' || typeof runtime.sendNativeMessage !== 'function') {
    return undefined;
  }
  return runtime as NativeRuntime;
}

function unavailable(op: Operation, error?: unknown): HostUnavailableError {
  const text = error instanceof Error && error.message ? error.message : MISSING_PERMISSION;
  return new HostUnavailableError(text, op);
}

/** One host process per call (chrome.runtime.sendNativeMessage). */
export class OneShotTransport implements Transport {
  constructor(
    private readonly runtime: NativeRuntime | undefined,
    private readonly hostName: string,
  ) {}

  send<O extends Operation>(request: Request<O>): Promise<ResultOf[O]> {
    const { op } = request;
    const runtime = this.runtime;
    if (!runtime) return Promise.reject(unavailable(op));
    return new Promise((resolve, reject) => {
      try {
        runtime.sendNativeMessage(this.hostName, request, (reply) => {
          // lastError is set only while this callback runs.
          const lastError = runtime.lastError;
          if (lastError) {
            reject(browserError(lastError.message, op));
            return;
          }
          try {
            resolve(decodeReply(op, reply));
          } catch (error) {
            reject(error);
          }
        });
      } catch (error) {
        reject(unavailable(op, error));
      }
    });
  }

  close(): void {}
}

interface PendingCall {
  op: Operation;
  resolve(result: unknown): void;
  reject(error: NativeHostError): void;
}

// Error codes after which the host writes nothing more and exits: its
// start-up refusals of the configuration and the caller, a frame it could
// not read, and a fault. Calls still queued behind such an answer were never
// read, and get the same error. STORAGE_UNAVAILABLE is not among them, though
// the host also exits after it at start (the account not found): the code
// answers ordinary calls too, so calls queued behind it get the browser's
// "host exited" error.
const ENDS_CONNECTION: ReadonlySet<string> = new Set([
  'UNAUTHORIZED_CALLER',
  'INVALID_CONFIG',
  'INVALID_FRAME',
  'HOST_ERROR',
]);

/** One open port and the calls waiting for their replies on it, oldest first. */
class Connection {
  readonly pending: PendingCall[] = [];
  closed = false;
  /** An answer after which the host ends the connection. */
  final: HostError | undefined;
  idleTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(readonly port: NativePort) {}
}

/** One host process for a burst of calls (chrome.runtime.connectNative), closed when idle. */
export class SessionTransport implements Transport {
  private current: Connection | undefined;

  constructor(
    private readonly runtime: NativeRuntime | undefined,
    private readonly hostName: string,
    private readonly idleMs: number,
  ) {}

  send<O extends Operation>(request: Request<O>): Promise<ResultOf[O]> {
    const { op } = request;
    return new Promise<ResultOf[O]>((resolve, reject) => {
      let connection: Connection;
      try {
        connection = this.current ?? this.open(op);
      } catch (error) {
        reject(error);
        return;
      }
      this.stopIdleTimer(connection);
      connection.pending.push({ op, resolve: resolve as (result: unknown) => void, reject });
      try {
        connection.port.postMessage(request);
      } catch (error) {
        // The port went away before its disconnect event arrived.
        const text = error instanceof Error ? error.message : String(error);
        this.end(connection, (callOp) => new HostExitedError(text, callOp));
      }
    });
  }

  /** Closes the port now; calls still waiting get a HostExitedError. */
  close(): void {
    const connection = this.current;
    if (connection) {
      this.end(connection, (op) => new HostExitedError('The session was closed with calls pending.', op));
    }
  }

  private open(op: Operation): Connection {
    if (!this.runtime) throw unavailable(op);
    let port: NativePort;
    try {
      port = this.runtime.connectNative(this.hostName);
    } catch (error) {
      throw unavailable(op, error);
    }
    const connection = new Connection(port);
    port.onMessage.addListener((reply) => this.onReply(connection, reply));
    port.onDisconnect.addListener(() => {
      // lastError is set only while this listener runs.
      const text = this.runtime?.lastError?.message;
      this.end(connection, (callOp) =>
        connection.final
          ? new HostError(connection.final.code, connection.final.message, callOp)
          : browserError(text, callOp),
      );
    });
    this.current = connection;
    return connection;
  }

  private onReply(connection: Connection, reply: unknown): void {
    if (connection.closed) return;
    const call = connection.pending.shift();
    if (!call) {
      // Nothing was asked: the replies no longer line up with the requests.
      this.end(connection, (op) => new HostExitedError('The session was closed after an unexpected reply.', op));
      return;
    }
    try {
      call.resolve(decodeReply(call.op, reply));
    } catch (error) {
      const failure = error as NativeHostError;
      call.reject(failure);
      if (failure.kind === 'protocol') {
        // Once one reply is not what its call expects, the order cannot be trusted.
        this.end(connection, (op) => new HostExitedError('The session was closed after an unexpected reply.', op));
        return;
      }
      if (failure instanceof HostError && ENDS_CONNECTION.has(failure.code)) connection.final = failure;
    }
    if (connection.pending.length === 0) this.startIdleTimer(connection);
  }

  private startIdleTimer(connection: Connection): void {
    if (!Number.isFinite(this.idleMs)) return;
    connection.idleTimer = setTimeout(() => {
      if (connection.pending.length === 0) this.end(connection, (op) => new HostExitedError('Idle.', op));
    }, this.idleMs);
  }

  private stopIdleTimer(connection: Connection): void {
    if (connection.idleTimer !== undefined) clearTimeout(connection.idleTimer);
    connection.idleTimer = undefined;
  }

  /** Disconnects (when still open) and rejects every waiting call with `errorFor(op)`. */
  private end(connection: Connection, errorFor: (op: Operation) => NativeHostError): void {
    if (this.current === connection) this.current = undefined;
    this.stopIdleTimer(connection);
    if (!connection.closed) {
      connection.closed = true;
      try {
        connection.port.disconnect();
      } catch {
        // Already disconnected by the other side.
      }
    }
    const calls = connection.pending.splice(0);
    for (const call of calls) call.reject(errorFor(call.op));
  }
}

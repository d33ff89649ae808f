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
// Every sent request has a timer: a request left unanswered for its
// `timeoutMs` closes the session, and every call still waiting on it fails
// with a HostTimeoutError (the host answers in order, so none of them can be
// answered any more). An aborted call fails at once; in a session its reply
// is still awaited and dropped, so the order of replies stays intact.

import {
  browserError,
  CallAbortedError,
  HostError,
  HostExitedError,
  HostTimeoutError,
  HostUnavailableError,
  type NativeHostError,
} from './errors.js';
import { decodeReply } from './protocol.js';
import type { NativePort, NativeRuntime, Operation, Request, ResultOf } from './types.js';

/** How one request is sent: the time it may wait for its answer, and its cancellation. */
export interface SendOptions {
  timeoutMs: number;
  signal: AbortSignal | undefined;
}

export interface Transport {
  send<O extends Operation>(request: Request<O>, options: SendOptions): Promise<ResultOf[O]>;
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

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * One call's settlement: a promise with a timer and an abort listener that
 * both go away when the call settles, whichever way.
 */
class Call<T = unknown> {
  private settled = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private onAbort: (() => void) | undefined;

  constructor(
    readonly op: Operation,
    private readonly signal: AbortSignal | undefined,
    private readonly resolveWith: (result: T) => void,
    private readonly rejectWith: (error: NativeHostError) => void,
  ) {}

  /** Calls `fire` after `ms` unless settled first; an infinite time sets no timer. */
  startTimer(ms: number, fire: () => void): void {
    if (Number.isFinite(ms)) this.timer = setTimeout(fire, ms);
  }

  /** Calls `fire` when the signal aborts before the call settles. */
  watchAbort(fire: (reason: unknown) => void): void {
    const signal = this.signal;
    if (!signal) return;
    this.onAbort = () => fire(signal.reason);
    signal.addEventListener('abort', this.onAbort, { once: true });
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
    if (this.timer !== undefined) clearTimeout(this.timer);
    if (this.onAbort) this.signal?.removeEventListener('abort', this.onAbort);
    return true;
  }
}

function noAnswer(timeoutMs: number): string {
  return `No answer from the host within ${timeoutMs} ms.`;
}

/** One host process per call (chrome.runtime.sendNativeMessage). */
export class OneShotTransport implements Transport {
  constructor(
    private readonly runtime: NativeRuntime | undefined,
    private readonly hostName: string,
  ) {}

  send<O extends Operation>(request: Request<O>, { timeoutMs, signal }: SendOptions): Promise<ResultOf[O]> {
    const { op } = request;
    const runtime = this.runtime;
    if (signal?.aborted) return Promise.reject(new CallAbortedError(op, 'not-sent', signal.reason));
    if (!runtime) return Promise.reject(unavailable(op));
    return new Promise((resolve, reject) => {
      const call = new Call<ResultOf[O]>(op, signal, resolve, reject);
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
        call.reject(unavailable(op, error));
        return;
      }
      // The browser cannot take a one-shot call back: its late answer is dropped.
      call.startTimer(timeoutMs, () => call.reject(new HostTimeoutError(noAnswer(timeoutMs), op, timeoutMs)));
      call.watchAbort((reason) => call.reject(new CallAbortedError(op, 'unknown', reason)));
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

  send<O extends Operation>(request: Request<O>, { timeoutMs, signal }: SendOptions): Promise<ResultOf[O]> {
    const { op } = request;
    if (signal?.aborted) return Promise.reject(new CallAbortedError(op, 'not-sent', signal.reason));
    return new Promise<ResultOf[O]>((resolve, reject) => {
      let connection: Connection;
      try {
        connection = this.current ?? this.open(op);
      } catch (error) {
        reject(error);
        return;
      }
      this.stopIdleTimer(connection);
      const call = new Call(op, signal, resolve as (result: unknown) => void, reject);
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
      call.startTimer(timeoutMs, () =>
        this.end(connection, (c) =>
          c === call
            ? new HostTimeoutError(`${noAnswer(timeoutMs)} The session was closed.`, c.op, timeoutMs)
            : new HostTimeoutError(
                `The session was closed: an earlier call got no answer within ${timeoutMs} ms.`,
                c.op,
                timeoutMs,
              ),
        ),
      );
      // An abort rejects past the call's own settlement: the call stays
      // pending, so its reply is still taken (and dropped) in its turn, and
      // its timer still closes the port if the host never answers.
      call.watchAbort((reason) => reject(new CallAbortedError(op, 'unknown', reason)));
    });
  }

  /** Closes the port now; calls still waiting get a HostExitedError with an unknown outcome. */
  close(): void {
    const connection = this.current;
    if (connection) {
      this.end(connection, (c) => new HostExitedError('The session was closed with this call unanswered.', c.op, 'unknown'));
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
    if (connection.pending.length === 0) this.startIdleTimer(connection);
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

  /** Disconnects (when still open) and rejects every waiting call with `errorFor(call)`. */
  private end(connection: Connection, errorFor?: (call: Call) => NativeHostError): void {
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
    for (const call of connection.pending.splice(0)) call.reject(errorFor!(call));
  }
}

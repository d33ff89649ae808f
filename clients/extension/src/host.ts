// The host object: status, save, load, delete and update by slot, in one of
// the two calling modes (directly or through the service worker's relay),
// with a time limit and cancellation covering every stage of a call, a
// per-slot lock for writes and a bounded retry of transient storage
// failures.
//
// Every call settles: at its answer, at its time limit (timeoutMs, from the
// call until it settles) or when its signal aborts, whatever it is waiting
// for then, the slot's lock and update's function included (call_scope.ts).
// A write that stops releases the slot's lock as it settles. update's
// function gets the call's signal so that it can stop its own work; update
// does not wait for it. A one-shot call always has a finite time limit: the
// browser cannot stop a one-shot host (transport.ts).
//
// Writes and the lock: a save replaces the slot, so of two writers the last
// one wins. Every call that writes a slot (save, delete, update) holds the
// slot's lock (locks.ts) from before its first request until its last
// answer, so the writers of one extension, in any of its contexts, never
// overlap, and update's load-change-save is atomic among them. No lock
// reaches other extensions or other programs using the same storage.
//
// Why the retry lives here: the host never retries, and several host
// processes (one per connection) may use the same storage folder. A process
// that holds the record file for a moment (another connection's load, a
// virus scanner or a backup tool on Windows) makes a save's replace or a
// delete's removal fail. Those failures leave the slot as it was (a failed
// save) or on its way out (a delete that could not be verified), so sending
// the same request again changes nothing else, unless another writer
// outside this extension saved the slot in between: then the retry replaces
// that writer's record (docs/protocol.md, "Storage and concurrent use"). A
// save whose read-back found another record is a conflict and is not
// retried.

import { CallScope, type Stage } from './call_scope.js';
import {
  ArgumentRangeError,
  ArgumentTypeError,
  ContextError,
  HostError,
  isClientError,
  type NativeHostError,
  UpdateFunctionError,
} from './errors.js';
import { HOST_NAME } from './host_name.js';
import { defaultLocks, slotLockName } from './locks.js';
import { checkInteger, checkMs, checkOptions, checkSignal, hasMethods } from './options.js';
import { nativeRuntime } from './promise_runtime.js';
import { relayLocks, relayRuntime } from './relay.js';
import { checkSlot } from './slots.js';
import { browserRuntime, OneShotTransport, SessionTransport, type Transport } from './transport.js';
import type {
  CallOptions,
  DeleteResult,
  LoadResult,
  LockManagerLike,
  NativeRuntime,
  Operation,
  Request,
  ResultOf,
  SaveResult,
  StatusResult,
  UpdateResult,
} from './types.js';

/** How a transient save or delete failure is retried. */
export interface RetryOptions {
  /** Calls in all, the first included (1 means no retry): an integer from 1 to 16. Default 7. */
  attempts?: number;
  /** Wait before the first retry, doubled for each further one, with ±25 % jitter: 0 to 10000 ms. Default 5. */
  baseDelayMs?: number;
}

/** The NativeHost's options; any other member is a TypeError. */
export interface NativeHostOptions {
  /** 'session' (default) keeps one port open for a burst of calls; 'oneShot' starts a host per call. */
  mode?: 'session' | 'oneShot';
  /** Session mode: close the port after this many milliseconds without a pending call (0 to 2147483647, or Infinity). Default 3000. */
  idleMs?: number;
  /**
   * Each call's time limit, from the call until it settles, every stage
   * included (1 to 2147483647 ms; Infinity in session mode only). Default
   * 30000. A call may give its own.
   */
  timeoutMs?: number;
  /** Retry of transient save and delete failures; false turns it off. */
  retry?: RetryOptions | false;
  /** The lock manager that serialises writes per slot; false: no lock. Default navigator.locks (through the relay: the service worker's). */
  locks?: LockManagerLike | false;
  /** The native-messaging host name. Default "com.ostrel.native_host". */
  hostName?: string;
  /**
   * chrome.runtime, browser.runtime (promise-based, recognised as the
   * extension's own) or a stand-in. Default: the extension's browser.runtime
   * where it has native messaging (Firefox), otherwise its chrome.runtime.
   */
  runtime?: NativeRuntime;
  /**
   * true: reach the host through the service worker's relay (serveRelay),
   * for an offscreen document or a content script, which have no native
   * messaging of their own. The slot locks are then the service worker's.
   */
  relay?: boolean;
}

/**
 * What `update` calls with the slot's current record text (null: empty) and
 * the call's signal, which aborts when the call is aborted or its time
 * limit passes; it returns the new text, or null to empty the slot.
 */
export type UpdateFunction = (current: string | null, signal: AbortSignal) => string | null | Promise<string | null>;

const HOST_OPTIONS = ['mode', 'idleMs', 'timeoutMs', 'retry', 'locks', 'hostName', 'runtime', 'relay'] as const;
const RETRY_OPTIONS = ['attempts', 'baseDelayMs'] as const;
const CALL_OPTIONS = ['timeoutMs', 'signal'] as const;

export { HOST_NAME };
const DEFAULT_IDLE_MS = 3000;
const DEFAULT_TIMEOUT_MS = 30000;
// 7 calls with waits of about 5, 10, 20, 40, 80 and 160 ms: at most about
// 0.4 s of waiting in all, enough to outlast a tight loop of loads by another
// connection (measured under Wine; see docs/protocol.md).
const DEFAULT_ATTEMPTS = 7;
const DEFAULT_BASE_DELAY_MS = 5;
const MAX_ATTEMPTS = 16;
const MAX_BASE_DELAY_MS = 10000;
const ONE_SHOT_LIMIT =
  'in one-shot mode: the browser cannot stop a one-shot host, so every one-shot call has a time limit.';

export class NativeHost {
  readonly mode: 'session' | 'oneShot';
  private readonly transport: Transport;
  private readonly timeoutMs: number;
  private readonly attempts: number;
  private readonly baseDelayMs: number;
  private readonly hostName: string;
  private readonly locks: LockManagerLike | undefined;
  /** Per slot, the latest write of this object: a later read of the slot waits for it. */
  private readonly writes = new Map<string, Promise<unknown>>();

  /**
   * Throws an ArgumentRangeError (a RangeError) naming the option for a
   * mode, time or retry setting out of range, and an ArgumentTypeError (a
   * TypeError) naming it for an option of the wrong kind or one it does not
   * know.
   */
  constructor(options?: NativeHostOptions) {
    const given = checkOptions('NativeHost options', options, HOST_OPTIONS);
    const mode = given.mode ?? 'session';
    if (mode !== 'session' && mode !== 'oneShot') throw new ArgumentRangeError('mode must be "session" or "oneShot".');
    this.mode = mode;
    const idleMs = checkMs('idleMs', given.idleMs ?? DEFAULT_IDLE_MS, 0);
    this.timeoutMs = this.checkTimeout(given.timeoutMs ?? DEFAULT_TIMEOUT_MS);
    if (given.retry !== undefined && given.retry !== false && (typeof given.retry !== 'object' || given.retry === null)) {
      throw new ArgumentTypeError('retry must be an object or false.');
    }
    const retry = given.retry === false ? { attempts: 1 } : checkOptions('retry', given.retry, RETRY_OPTIONS);
    this.attempts = checkInteger('retry.attempts', retry.attempts ?? DEFAULT_ATTEMPTS, 1, MAX_ATTEMPTS);
    this.baseDelayMs = checkInteger('retry.baseDelayMs', retry.baseDelayMs ?? DEFAULT_BASE_DELAY_MS, 0, MAX_BASE_DELAY_MS);
    this.hostName = given.hostName ?? HOST_NAME;
    if (typeof this.hostName !== 'string' || this.hostName === '') {
      throw new ArgumentTypeError('hostName must be a native-messaging host name (a string).');
    }
    if (given.locks != null && given.locks !== false && !hasMethods(given.locks, 'request')) {
      throw new ArgumentTypeError('locks must be a lock manager such as navigator.locks, or false.');
    }
    if (given.runtime != null && !hasMethods(given.runtime, 'connectNative', 'sendNativeMessage')) {
      throw new ArgumentTypeError('runtime must be chrome.runtime or a stand-in with connectNative and sendNativeMessage.');
    }
    if (given.relay !== undefined && typeof given.relay !== 'boolean') throw new ArgumentTypeError('relay must be true or false.');
    if (given.relay && given.runtime != null) {
      throw new ArgumentTypeError('relay must be left out with runtime: the relay is a runtime of its own.');
    }
    const relay = given.relay === true;
    this.locks = given.locks === false ? undefined : (given.locks ?? (relay ? relayLocks() : defaultLocks()));
    const runtime = given.runtime ? nativeRuntime(given.runtime) : relay ? relayRuntime() : browserRuntime();
    this.transport =
      mode === 'oneShot'
        ? new OneShotTransport(runtime, this.hostName)
        : new SessionTransport(runtime, this.hostName, idleMs);
  }

  /** Whether the slot holds a record, and the store's name. */
  async status(slot: string, options?: CallOptions): Promise<StatusResult> {
    checkSlot(slot);
    return this.run(options, (scope) => this.read({ op: 'status', slot }, scope));
  }

  /** The slot's record text, or null when the slot is empty. */
  async load(slot: string, options?: CallOptions): Promise<LoadResult> {
    checkSlot(slot);
    return this.run(options, (scope) => this.read({ op: 'load', slot }, scope));
  }

  /**
   * Saves a record text (see buildRecord) into the slot, replacing what was
   * there: the last writer wins. Resolves once the host has read the record
   * back unchanged. Transient failures are retried. A HostError with
   * `conflict` set means another program's save or delete completed first.
   */
  async save(slot: string, record: string, options?: CallOptions): Promise<SaveResult> {
    checkSlot(slot);
    if (typeof record !== 'string') throw new ArgumentTypeError('The record is a JSON text (a string).');
    return this.run(options, (scope) =>
      this.exclusive(slot, 'save', scope, () => this.withRetry({ op: 'save', slot, value: record }, scope)),
    );
  }

  /** Removes the slot's record; removing from an empty slot succeeds. Transient failures are retried. */
  async delete(slot: string, options?: CallOptions): Promise<DeleteResult> {
    checkSlot(slot);
    return this.run(options, (scope) => this.exclusive(slot, 'delete', scope, () => this.withRetry({ op: 'delete', slot }, scope)));
  }

  /**
   * Reads, changes and writes the slot as one step among this extension's
   * writers: under the slot's lock, loads the record text, calls
   * `fn(current, signal)` (null for an empty slot) and saves what it
   * returns, or empties the slot when it returns null. A result equal to the
   * current text writes nothing. Resolves with what the slot then holds.
   * Nothing is written when `fn` throws (an UpdateFunctionError with its
   * error as `cause`) or returns anything but a string or null (an
   * ArgumentTypeError). The call's time limit and signal cover `fn` too:
   * when either ends the call, update rejects at once and releases the lock
   * without waiting for `fn`, whose `signal` then aborts. `fn` must not
   * write the same slot through this client: that write would wait for this
   * update.
   */
  async update(slot: string, fn: UpdateFunction, options?: CallOptions): Promise<UpdateResult> {
    checkSlot(slot);
    if (typeof fn !== 'function') throw new ArgumentTypeError('update needs a function.');
    return this.run(options, (scope) =>
      this.exclusive(slot, 'load', scope, async () => {
        const current = await this.transport.send({ op: 'load', slot }, scope);
        const next = await scope.race(
          new Promise<string | null>((resolve) => resolve(fn(current.value, scope.signal))).catch((error: unknown) => {
            throw new UpdateFunctionError(error);
          }),
          'save',
          'function',
        );
        if (next !== null && typeof next !== 'string') {
          throw new ArgumentTypeError('The update function must return a record text (a string) or null.');
        }
        if (next === current.value) return current;
        if (next === null) {
          await this.withRetry({ op: 'delete', slot }, scope);
          return { present: false, value: null };
        }
        await this.withRetry({ op: 'save', slot, value: next }, scope);
        return { present: true, value: next };
      }),
    );
  }

  /** Session mode: closes the port now (calls still waiting get a HostExitedError). */
  close(): void {
    this.transport.close();
  }

  private checkTimeout(value: unknown, name = 'timeoutMs'): number {
    if (this.mode === 'oneShot' && value === Infinity) throw new ArgumentRangeError(`${name} must be finite ${ONE_SHOT_LIMIT}`);
    return checkMs(name, value, 1);
  }

  /** Runs one call in a scope made from its options, and disposes of the scope when the call settles. */
  private async run<T>(options: CallOptions | undefined, call: (scope: CallScope) => Promise<T>): Promise<T> {
    const given = checkOptions('The call options', options, CALL_OPTIONS);
    const timeoutMs = given.timeoutMs === undefined ? this.timeoutMs : this.checkTimeout(given.timeoutMs);
    const scope = new CallScope(timeoutMs, checkSignal(given.signal));
    try {
      return await call(scope);
    } finally {
      scope.dispose();
    }
  }

  /** Sends a read after this object's pending write to the same slot, so calls keep their order. */
  private async read<O extends Operation>(request: Request<O>, scope: CallScope): Promise<ResultOf[O]> {
    const write = this.writes.get(request.slot);
    if (write) await scope.race(write, request.op, 'write');
    return this.transport.send(request, scope);
  }

  /**
   * Runs `body` holding the slot's lock, requested at once so that this
   * object's writes keep their order. The call's scope covers the wait: when
   * it stops first, the call rejects with its error for `op`, not sent. The
   * lock is released when `body` settles, and `body` settles when the scope
   * stops (every stage in it watches the scope).
   */
  private exclusive<T>(slot: string, op: Operation, scope: CallScope, body: () => Promise<T>): Promise<T> {
    let entered = false;
    const locked = () => {
      entered = true;
      return body();
    };
    const run = this.locks
      ? this.locks.request(slotLockName(this.hostName, slot), { signal: scope.signal }, locked).catch((error: unknown) => {
          if (entered) throw error;
          if (scope.signal.aborted) throw scope.error(op, 'not-sent', 'lock' satisfies Stage);
          // The relay's refusals, named for this call's operation.
          if (error instanceof ContextError) throw new ContextError(error.message, op);
          if (isClientError(error)) throw error;
          throw new ContextError(`The lock manager refused the slot's lock: ${String(error)}`, op, { cause: error });
        })
      : locked();
    const settled = run.then(
      () => undefined,
      () => undefined,
    );
    this.writes.set(slot, settled);
    void settled.then(() => {
      if (this.writes.get(slot) === settled) this.writes.delete(slot);
    });
    return run;
  }

  private async withRetry<O extends Operation>(request: Request<O>, scope: CallScope): Promise<ResultOf[O]> {
    for (let attempt = 1; ; attempt++) {
      try {
        return await this.transport.send(request, scope);
      } catch (error) {
        const failure = error as NativeHostError;
        if (!(failure instanceof HostError) || !failure.transient || attempt >= this.attempts) {
          if (failure instanceof HostError) failure.attempts = attempt;
          throw failure;
        }
      }
      const jitter = 0.75 + Math.random() / 2;
      await scope.pause(this.baseDelayMs * 2 ** (attempt - 1) * jitter, request.op, 'retry');
    }
  }
}

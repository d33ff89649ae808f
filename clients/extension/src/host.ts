// The host object: status, save, load, delete and update by slot, in one of
// the two calling modes, with per-call timeouts and cancellation, a
// per-slot lock for writes and a bounded retry of transient storage
// failures.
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

import { CallAbortedError, HostError, type NativeHostError } from './errors.js';
import { defaultLocks, slotLockName } from './locks.js';
import { checkSlot } from './slots.js';
import { browserRuntime, OneShotTransport, SessionTransport, type SendOptions, type Transport } from './transport.js';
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

/** The host's registered native-messaging name. */
export const HOST_NAME = 'com.ostrel.native_host';

/** How a transient save or delete failure is retried. */
export interface RetryOptions {
  /** Calls in all, the first included (1 means no retry): an integer from 1 to 16. Default 7. */
  attempts?: number;
  /** Wait before the first retry, doubled for each further one, with ±25 % jitter: 0 to 10000 ms. Default 5. */
  baseDelayMs?: number;
}

export interface NativeHostOptions {
  /** 'session' (default) keeps one port open for a burst of calls; 'oneShot' starts a host per call. */
  mode?: 'session' | 'oneShot';
  /** Session mode: close the port after this many milliseconds without a pending call (0 to 2147483647, or Infinity). Default 3000. */
  idleMs?: number;
  /** How long a request may wait for its answer once sent (1 to 2147483647 ms, or Infinity). Default 30000. */
  timeoutMs?: number;
  /** Retry of transient save and delete failures; false turns it off. */
  retry?: RetryOptions | false;
  /** The lock manager that serialises writes per slot; false: no lock. Default navigator.locks. */
  locks?: LockManagerLike | false;
  /** The native-messaging host name. Default "com.ostrel.native_host". */
  hostName?: string;
  /** chrome.runtime or a stand-in. Default: the extension's chrome.runtime. */
  runtime?: NativeRuntime;
}

/** What `update` calls with the slot's current record text (null: empty); it returns the new text, or null to empty the slot. */
export type UpdateFunction = (current: string | null) => string | null | Promise<string | null>;

const MAX_TIMER_MS = 2 ** 31 - 1;
const DEFAULT_IDLE_MS = 3000;
const DEFAULT_TIMEOUT_MS = 30000;
// 7 calls with waits of about 5, 10, 20, 40, 80 and 160 ms: at most about
// 0.4 s of waiting in all, enough to outlast a tight loop of loads by another
// connection (measured under Wine; see docs/protocol.md).
const DEFAULT_ATTEMPTS = 7;
const DEFAULT_BASE_DELAY_MS = 5;
const MAX_ATTEMPTS = 16;
const MAX_BASE_DELAY_MS = 10000;

/** `value`, when it is a number of milliseconds from `min` to 2^31 - 1 or Infinity; a RangeError naming `name` otherwise. */
function checkMs(name: string, value: unknown, min: number): number {
  if (typeof value === 'number' && (value === Infinity || (value >= min && value <= MAX_TIMER_MS))) return value;
  throw new RangeError(`${name} must be a number of milliseconds from ${min} to ${MAX_TIMER_MS}, or Infinity.`);
}

function checkInteger(name: string, value: unknown, min: number, max: number): number {
  if (typeof value === 'number' && Number.isInteger(value) && value >= min && value <= max) return value;
  throw new RangeError(`${name} must be an integer from ${min} to ${max}.`);
}

/** Whether `value` is an object with a function for each of `methods`. */
function hasMethods(value: unknown, ...methods: string[]): boolean {
  return (
    typeof value === 'object' &&
    value !== null &&
    methods.every((method) => typeof (value as Record<string, unknown>)[method] === 'function')
  );
}

function checkSignal(signal: unknown): AbortSignal | undefined {
  if (signal === undefined) return undefined;
  const s = signal as AbortSignal;
  if (typeof s === 'object' && s !== null && typeof s.aborted === 'boolean' && typeof s.addEventListener === 'function') {
    return s;
  }
  throw new TypeError('signal must be an AbortSignal.');
}

/** Waits `ms`; an abort of `signal` ends the wait early with a CallAbortedError for `op` that was not sent. */
function pause(ms: number, op: Operation, signal: AbortSignal | undefined): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(new CallAbortedError(op, 'not-sent', signal.reason));
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(new CallAbortedError(op, 'not-sent', signal!.reason));
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}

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
   * Throws a RangeError naming the option for a mode, time or retry setting
   * out of range, and a TypeError naming it for an option of the wrong kind.
   */
  constructor(options: NativeHostOptions = {}) {
    const mode = options.mode ?? 'session';
    if (mode !== 'session' && mode !== 'oneShot') throw new RangeError('mode must be "session" or "oneShot".');
    this.mode = mode;
    const idleMs = checkMs('idleMs', options.idleMs ?? DEFAULT_IDLE_MS, 0);
    this.timeoutMs = checkMs('timeoutMs', options.timeoutMs ?? DEFAULT_TIMEOUT_MS, 1);
    const retry = options.retry === false ? { attempts: 1 } : (options.retry ?? {});
    if (typeof retry !== 'object' || retry === null) throw new TypeError('retry must be an object or false.');
    this.attempts = checkInteger('retry.attempts', retry.attempts ?? DEFAULT_ATTEMPTS, 1, MAX_ATTEMPTS);
    this.baseDelayMs = checkInteger('retry.baseDelayMs', retry.baseDelayMs ?? DEFAULT_BASE_DELAY_MS, 0, MAX_BASE_DELAY_MS);
    this.hostName = options.hostName ?? HOST_NAME;
    if (typeof this.hostName !== 'string' || this.hostName === '') {
      throw new TypeError('hostName must be a native-messaging host name (a string).');
    }
    if (options.locks != null && options.locks !== false && !hasMethods(options.locks, 'request')) {
      throw new TypeError('locks must be a lock manager such as navigator.locks, or false.');
    }
    this.locks = options.locks === false ? undefined : (options.locks ?? defaultLocks());
    if (options.runtime != null && !hasMethods(options.runtime, 'connectNative', 'sendNativeMessage')) {
      throw new TypeError('runtime must be chrome.runtime or a stand-in with connectNative and sendNativeMessage.');
    }
    const runtime = options.runtime ?? browserRuntime();
    this.transport =
      mode === 'oneShot'
        ? new OneShotTransport(runtime, this.hostName)
        : new SessionTransport(runtime, this.hostName, idleMs);
  }

  /** Whether the slot holds a record, and the store's name. */
  async status(slot: string, options?: CallOptions): Promise<StatusResult> {
    return this.read({ op: 'status', slot: checkSlot(slot) }, this.sendOptions(options));
  }

  /** The slot's record text, or null when the slot is empty. */
  async load(slot: string, options?: CallOptions): Promise<LoadResult> {
    return this.read({ op: 'load', slot: checkSlot(slot) }, this.sendOptions(options));
  }

  /**
   * Saves a record text (see buildRecord) into the slot, replacing what was
   * there: the last writer wins. Resolves once the host has read the record
   * back unchanged. Transient failures are retried. A HostError with
   * `conflict` set means another program's save or delete completed first.
   */
  async save(slot: string, record: string, options?: CallOptions): Promise<SaveResult> {
    checkSlot(slot);
    if (typeof record !== 'string') throw new TypeError('The record is a JSON text (a string).');
    const send = this.sendOptions(options);
    return this.exclusive(slot, 'save', send, () => this.withRetry({ op: 'save', slot, value: record }, send));
  }

  /** Removes the slot's record; removing from an empty slot succeeds. Transient failures are retried. */
  async delete(slot: string, options?: CallOptions): Promise<DeleteResult> {
    checkSlot(slot);
    const send = this.sendOptions(options);
    return this.exclusive(slot, 'delete', send, () => this.withRetry({ op: 'delete', slot }, send));
  }

  /**
   * Reads, changes and writes the slot as one step among this extension's
   * writers: under the slot's lock, loads the record text, calls
   * `fn(current)` (null for an empty slot) and saves what it returns, or
   * empties the slot when it returns null. A result equal to the current
   * text writes nothing. Resolves with what the slot then holds. Nothing is
   * written when `fn` throws (update rejects with its error) or returns
   * anything but a string or null (a TypeError). `fn` must not write the
   * same slot through this client: that write would wait for this update.
   */
  async update(slot: string, fn: UpdateFunction, options?: CallOptions): Promise<UpdateResult> {
    checkSlot(slot);
    if (typeof fn !== 'function') throw new TypeError('update needs a function.');
    const send = this.sendOptions(options);
    return this.exclusive(slot, 'load', send, async () => {
      const current = await this.transport.send({ op: 'load', slot }, send);
      const next = await fn(current.value);
      if (next !== null && typeof next !== 'string') {
        throw new TypeError('The update function must return a record text (a string) or null.');
      }
      if (next === current.value) return current;
      if (send.signal?.aborted) throw new CallAbortedError(next === null ? 'delete' : 'save', 'not-sent', send.signal.reason);
      if (next === null) {
        await this.withRetry({ op: 'delete', slot }, send);
        return { present: false, value: null };
      }
      await this.withRetry({ op: 'save', slot, value: next }, send);
      return { present: true, value: next };
    });
  }

  /** Session mode: closes the port now (calls still waiting get a HostExitedError). */
  close(): void {
    this.transport.close();
  }

  private sendOptions(options: CallOptions = {}): SendOptions {
    const timeoutMs = options.timeoutMs === undefined ? this.timeoutMs : checkMs('timeoutMs', options.timeoutMs, 1);
    return { timeoutMs, signal: checkSignal(options.signal) };
  }

  /** Sends a read after this object's pending write to the same slot, so calls keep their order. */
  private read<O extends Operation>(request: Request<O>, send: SendOptions): Promise<ResultOf[O]> {
    const write = this.writes.get(request.slot);
    if (!write) return this.transport.send(request, send);
    return write.then(() => this.transport.send(request, send));
  }

  /**
   * Runs `body` holding the slot's lock, requested at once so that this
   * object's writes keep their order. An abort while waiting for the lock
   * rejects with a CallAbortedError for `op` that was not sent.
   */
  private exclusive<T>(slot: string, op: Operation, send: SendOptions, body: () => Promise<T>): Promise<T> {
    let entered = false;
    const locked = () => {
      entered = true;
      return body();
    };
    const run = this.locks
      ? this.locks
          .request(slotLockName(this.hostName, slot), send.signal ? { signal: send.signal } : {}, locked)
          .catch((error: unknown) => {
            if (entered || !send.signal?.aborted) throw error;
            throw new CallAbortedError(op, 'not-sent', send.signal.reason);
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

  private async withRetry<O extends Operation>(request: Request<O>, send: SendOptions): Promise<ResultOf[O]> {
    for (let attempt = 1; ; attempt++) {
      try {
        return await this.transport.send(request, send);
      } catch (error) {
        const failure = error as NativeHostError;
        if (!(failure instanceof HostError) || !failure.transient || attempt >= this.attempts) {
          if (failure instanceof HostError) failure.attempts = attempt;
          throw failure;
        }
      }
      const jitter = 0.75 + Math.random() / 2;
      await pause(this.baseDelayMs * 2 ** (attempt - 1) * jitter, request.op, send.signal);
    }
  }
}

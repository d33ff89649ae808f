// The host object: status, save, load and delete by slot, in one of the two
// calling modes, with a bounded retry of transient storage conflicts.
//
// Why the retry lives here: the host never retries, and several host
// processes (one per connection, from any extension page, worker or
// one-shot call) may use the same storage folder. A process that holds the
// record file for a moment (another connection's load, a virus scanner on
// Windows) makes a save's replace or a delete's removal fail. Those failures
// leave the slot as it was (a failed save) or on its way out (a delete that
// could not be verified), so sending the same request again is safe. A save
// whose read-back found another record is a conflict and is not retried.

import { HostError } from './errors.js';
import type { DeleteResult, LoadResult, Operation, Request, ResultOf, SaveResult, StatusResult } from './protocol.js';
import { checkSlot } from './slots.js';
import { browserRuntime, type NativeRuntime, OneShotTransport, SessionTransport, type Transport } from './transport.js';

/** The host's registered native-messaging name. */
export const HOST_NAME = 'com.ostrel.native_host';

/** How a transient save or delete failure is retried. */
export interface RetryOptions {
  /** Calls in all, the first included (1 means no retry). Default 7. */
  attempts?: number;
  /** Wait before the first retry, doubled for each further one, with ±25 % jitter. Default 5. */
  baseDelayMs?: number;
}

export interface NativeHostOptions {
  /** 'session' (default) keeps one port open for a burst of calls; 'oneShot' starts a host per call. */
  mode?: 'session' | 'oneShot';
  /** Session mode: close the port after this many milliseconds without a pending call. Default 3000. */
  idleMs?: number;
  /** Retry of transient save and delete failures; false turns it off. */
  retry?: RetryOptions | false;
  /** The native-messaging host name. Default "com.ostrel.native_host". */
  hostName?: string;
  /** chrome.runtime or a stand-in. Default: the extension's chrome.runtime. */
  runtime?: NativeRuntime;
}

const DEFAULT_IDLE_MS = 3000;
// 7 calls with waits of about 5, 10, 20, 40, 80 and 160 ms: at most about
// 0.4 s of waiting in all, enough to outlast a tight loop of loads by another
// connection (measured under Wine; see docs/protocol.md).
const DEFAULT_ATTEMPTS = 7;
const DEFAULT_BASE_DELAY_MS = 5;

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export class NativeHost {
  readonly mode: 'session' | 'oneShot';
  private readonly transport: Transport;
  private readonly attempts: number;
  private readonly baseDelayMs: number;

  constructor(options: NativeHostOptions = {}) {
    this.mode = options.mode ?? 'session';
    const runtime = options.runtime ?? browserRuntime();
    const hostName = options.hostName ?? HOST_NAME;
    const idleMs = options.idleMs ?? DEFAULT_IDLE_MS;
    if (!(idleMs >= 0)) throw new RangeError('idleMs must be zero or more.');
    this.transport =
      this.mode === 'oneShot'
        ? new OneShotTransport(runtime, hostName)
        : new SessionTransport(runtime, hostName, idleMs);
    const retry = options.retry === false ? { attempts: 1 } : (options.retry ?? {});
    this.attempts = Math.max(1, Math.floor(retry.attempts ?? DEFAULT_ATTEMPTS));
    this.baseDelayMs = Math.max(0, retry.baseDelayMs ?? DEFAULT_BASE_DELAY_MS);
  }

  /** Whether the slot holds a record, and the store's name. */
  async status(slot: string): Promise<StatusResult> {
    return this.transport.send({ op: 'status', slot: checkSlot(slot) });
  }

  /**
   * Saves a record text (see buildRecord) into the slot, replacing what was
   * there. Resolves once the host has read the record back unchanged.
   * Transient failures are retried; a HostError with `conflict` set means
   * another connection's save or delete completed first.
   */
  async save(slot: string, record: string): Promise<SaveResult> {
    if (typeof record !== 'string') throw new TypeError('The record is a JSON text (a string).');
    return this.withRetry({ op: 'save', slot: checkSlot(slot), value: record });
  }

  /** The slot's record text, or null when the slot is empty. */
  async load(slot: string): Promise<LoadResult> {
    return this.transport.send({ op: 'load', slot: checkSlot(slot) });
  }

  /** Removes the slot's record; removing from an empty slot succeeds. Transient failures are retried. */
  async delete(slot: string): Promise<DeleteResult> {
    return this.withRetry({ op: 'delete', slot: checkSlot(slot) });
  }

  /** Session mode: closes the port now (calls still waiting get a HostExitedError). */
  close(): void {
    this.transport.close();
  }

  private async withRetry<O extends Operation>(request: Request<O>): Promise<ResultOf[O]> {
    for (let attempt = 1; ; attempt++) {
      try {
        return await this.transport.send(request);
      } catch (error) {
        if (!(error instanceof HostError) || !error.transient || attempt >= this.attempts) {
          if (error instanceof HostError) error.attempts = attempt;
          throw error;
        }
      }
      const jitter = 0.75 + Math.random() / 2;
      await sleep(this.baseDelayMs * 2 ** (attempt - 1) * jitter);
    }
  }
}

// One call's time limit and cancellation, over every stage of the call:
// waiting for this object's earlier write to the slot, for the slot's lock,
// for update's function, for each request's answer and between retries.
//
// A scope has one timer (the call's `timeoutMs`, started when the call is
// made) and listens to the caller's AbortSignal; `signal` aborts at the
// first of the two. Every stage that waits watches `signal`, so a call
// always settles at its limit or its abort, and the lock it holds is
// released then, whatever it was waiting for.

import { CallAbortedError, HostTimeoutError, type NativeHostError } from './errors.js';
import type { Operation, Outcome } from './types.js';

/** What a call can be waiting for when it is stopped, before its request is sent. */
export type Stage = 'write' | 'lock' | 'function' | 'retry' | 'send';

const WAITING: Record<Stage, string> = {
  write: 'while it waited for an earlier write of this object to the slot',
  lock: "while it waited for the slot's lock (another write of this extension held it)",
  function: 'while the update function ran',
  retry: 'while it waited to send the request again after a transient failure',
  send: 'before its request was sent',
};

export class CallScope {
  /** Aborts when the caller's signal aborts or the time limit passes. */
  readonly signal: AbortSignal;
  private readonly controller = new AbortController();
  private timer: ReturnType<typeof setTimeout> | undefined;
  private readonly onAbort: (() => void) | undefined;
  private timedOut = false;

  constructor(
    readonly timeoutMs: number,
    private readonly caller: AbortSignal | undefined,
  ) {
    this.signal = this.controller.signal;
    if (caller?.aborted) {
      this.controller.abort(caller.reason);
      return;
    }
    if (caller) {
      this.onAbort = () => this.stop(caller.reason);
      caller.addEventListener('abort', this.onAbort, { once: true });
    }
    if (Number.isFinite(timeoutMs)) {
      this.timer = setTimeout(() => {
        this.timedOut = true;
        this.stop(new DOMException(`The call's time limit of ${timeoutMs} ms passed.`, 'TimeoutError'));
      }, timeoutMs);
    }
  }

  /** Whether the time limit (not the caller's signal) stopped the call. */
  get expired(): boolean {
    return this.timedOut;
  }

  /** The error for a call to `op` stopped at `stage` (after sending: undefined) with this outcome. */
  error(op: Operation, outcome: Outcome, stage?: Stage): NativeHostError {
    if (!this.timedOut) return new CallAbortedError(op, outcome, this.caller?.reason);
    const cause =
      stage === undefined
        ? `No answer from the host within ${this.timeoutMs} ms.`
        : `The call's time limit of ${this.timeoutMs} ms passed ${WAITING[stage]}.`;
    return new HostTimeoutError(cause, op, this.timeoutMs, outcome);
  }

  /** `work`'s outcome, or the scope's error for `op` at `stage` (not sent) as soon as the scope stops. */
  race<T>(work: Promise<T>, op: Operation, stage: Stage): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const onStop = () => reject(this.error(op, 'not-sent', stage));
      if (this.signal.aborted) onStop();
      else this.signal.addEventListener('abort', onStop, { once: true });
      work.then(
        (value) => {
          this.signal.removeEventListener('abort', onStop);
          resolve(value);
        },
        (error: unknown) => {
          this.signal.removeEventListener('abort', onStop);
          reject(error);
        },
      );
    });
  }

  /** Waits `ms`, unless the scope stops first (the error for `op`, not sent, at `stage`). */
  pause(ms: number, op: Operation, stage: Stage): Promise<void> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const waited = new Promise<void>((resolve) => (timer = setTimeout(resolve, ms)));
    return this.race(waited, op, stage).finally(() => clearTimeout(timer));
  }

  /** Ends the scope once its call has settled: no timer or listener is left behind. */
  dispose(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    if (this.onAbort) this.caller?.removeEventListener('abort', this.onAbort);
  }

  private stop(reason: unknown): void {
    this.dispose();
    this.controller.abort(reason);
  }
}

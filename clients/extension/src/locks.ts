// The per-slot lock that serialises an extension's own writes.
//
// The Web Locks API (navigator.locks) grants a named lock to one holder at a
// time across every context of an origin: an extension's service worker,
// pages and offscreen documents all share it, and a context that ends
// releases what it held. A content script's navigator.locks is its web
// page's, so through the relay (relay.ts) the service worker holds the
// locks. Where it is missing, a lock that reaches only the
// current JavaScript realm stands in, so at least the writes of one context
// stay apart.

import type { LockManagerLike } from './types.js';

/** The lock name of a slot of a host. */
export function slotLockName(hostName: string, slot: string): string {
  return `${hostName}/${slot}`;
}

/**
 * A lock manager for one realm: exclusive locks granted in request order. A
 * request whose signal aborts while it waits rejects with the signal's
 * reason and is skipped.
 */
export function realmLocks(): LockManagerLike {
  const tails = new Map<string, Promise<void>>();
  return {
    request<T>(name: string, options: { signal?: AbortSignal }, callback: () => Promise<T>): Promise<T> {
      const { signal } = options;
      if (signal?.aborted) return Promise.reject(signal.reason);
      const previous = tails.get(name) ?? Promise.resolve();
      let release!: () => void;
      const released = new Promise<void>((resolve) => (release = resolve));
      const tail = previous.then(() => released);
      tails.set(name, tail);
      void tail.then(() => {
        if (tails.get(name) === tail) tails.delete(name);
      });
      return new Promise<T>((resolve, reject) => {
        let aborted = false;
        const onAbort = () => {
          aborted = true;
          reject(signal!.reason);
        };
        signal?.addEventListener('abort', onAbort, { once: true });
        void previous.then(async () => {
          signal?.removeEventListener('abort', onAbort);
          if (aborted) {
            release();
            return;
          }
          try {
            resolve(await callback());
          } catch (error) {
            reject(error);
          } finally {
            release();
          }
        });
      });
    },
  };
}

let fallback: LockManagerLike | undefined;

/** navigator.locks where the platform has it; otherwise one lock manager for this realm. */
export function defaultLocks(): LockManagerLike {
  const locks = (globalThis as { navigator?: { locks?: LockManagerLike } }).navigator?.locks;
  if (locks && typeof locks.request === 'function') return locks;
  fallback ??= realmLocks();
  return fallback;
}

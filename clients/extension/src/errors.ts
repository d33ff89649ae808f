// The errors a call can end with. A caller tells them apart with instanceof
// or by `kind`:
//
//   HostError             the host answered with an error response (its code
//                         and message, exactly as sent);
//   HostUnavailableError  the browser could not start the host: not
//                         installed, not allowed for this extension, or the
//                         extension lacks the "nativeMessaging" permission;
//   HostExitedError       the host went away with this call unanswered
//                         (killed, crashed, or the session was closed);
//   ProtocolError         the host answered something this client does not
//                         understand (a reply of the wrong shape or for
//                         another operation); the session is closed.

import type { Operation } from './protocol.js';

export type ErrorKind = 'host' | 'unavailable' | 'exited' | 'protocol';

/** Base of every error a NativeHost call rejects with. */
export abstract class NativeHostError extends Error {
  abstract readonly kind: ErrorKind;
  /** The operation of the call that failed. */
  readonly op: Operation;

  protected constructor(message: string, op: Operation) {
    super(message);
    this.op = op;
  }
}

/** Error codes the host sends. */
export type HostErrorCode =
  | 'INVALID_FRAME'
  | 'INVALID_MESSAGE'
  | 'INVALID_CONFIG'
  | 'INVALID_VALUE'
  | 'UNAUTHORIZED_CALLER'
  | 'STORAGE_UNAVAILABLE'
  | 'HOST_ERROR';

// Messages that mean another process held the record file for a moment: the
// host does not retry, the client does (save and delete only). See
// docs/protocol.md, "Concurrent use and transient errors".
export const MSG_REPLACE_FAILED = 'Cannot replace the protected agent record.';
export const MSG_REMOVE_FAILED = 'Cannot remove the protected agent record.';
export const MSG_REMOVAL_UNVERIFIED = 'The agent connection could not be verified after removal.';
// Another connection's save or delete completed between this save and its
// read-back: the slot holds the other record. A real conflict, not retried.
export const MSG_SAVE_UNVERIFIED = 'The agent connection could not be verified after saving.';

const TRANSIENT: Partial<Record<Operation, ReadonlySet<string>>> = {
  save: new Set([MSG_REPLACE_FAILED]),
  delete: new Set([MSG_REMOVAL_UNVERIFIED, MSG_REMOVE_FAILED]),
};

/** The host's error response: `code` and `message` exactly as the host sent them. */
export class HostError extends NativeHostError {
  readonly kind = 'host' as const;
  /** The host's error code, such as "INVALID_VALUE". */
  readonly code: HostErrorCode | string;
  /** True when the failure comes from another process holding the record file for a moment. */
  readonly transient: boolean;
  /** True for a save whose read-back found another connection's record (or none). */
  readonly conflict: boolean;
  /** How many times the call was sent before this error was reported. */
  attempts = 1;

  constructor(code: string, message: string, op: Operation) {
    super(message, op);
    this.name = 'HostError';
    this.code = code;
    this.transient = code === 'STORAGE_UNAVAILABLE' && (TRANSIENT[op]?.has(message) ?? false);
    this.conflict = code === 'STORAGE_UNAVAILABLE' && op === 'save' && message === MSG_SAVE_UNVERIFIED;
  }
}

/** The browser did not start the host; `message` is the browser's text (chrome.runtime.lastError). */
export class HostUnavailableError extends NativeHostError {
  readonly kind = 'unavailable' as const;

  constructor(message: string, op: Operation) {
    super(message, op);
    this.name = 'HostUnavailableError';
  }
}

/** The host ended (or the session was closed) before answering this call. */
export class HostExitedError extends NativeHostError {
  readonly kind = 'exited' as const;

  constructor(message: string, op: Operation) {
    super(message, op);
    this.name = 'HostExitedError';
  }
}

/** A reply that is not a response of the host's protocol for this call. */
export class ProtocolError extends NativeHostError {
  readonly kind = 'protocol' as const;
  /** The reply as received. */
  readonly reply: unknown;

  constructor(message: string, op: Operation, reply: unknown) {
    super(message, op);
    this.name = 'ProtocolError';
    this.reply = reply;
  }
}

// The browser's lastError texts that mean the host could not be started at
// all (Chromium's native messaging). Any other text on a disconnect means
// the host was running and went away.
const UNAVAILABLE_MESSAGES: ReadonlySet<string> = new Set([
  'Specified native messaging host not found.',
  'Access to the specified native messaging host is forbidden.',
  'Invalid native messaging host name specified.',
  'Failed to start native messaging host.',
]);

/** The error for a browser-reported failure (lastError text) of a call to `op`. */
export function browserError(message: string | undefined, op: Operation): NativeHostError {
  const text = message ?? 'Native host has exited.';
  if (UNAVAILABLE_MESSAGES.has(text)) return new HostUnavailableError(text, op);
  return new HostExitedError(text, op);
}

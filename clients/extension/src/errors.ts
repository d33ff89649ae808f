// The errors a call can end with. A caller tells them apart with instanceof
// or by `kind`:
//
//   HostError             the host answered with an error response (its code
//                         and message, exactly as sent);
//   HostUnavailableError  the browser did not start the host: not installed,
//                         not allowed for this extension, or the extension
//                         lacks the "nativeMessaging" permission;
//   HostExitedError       the host went away, or the session was closed,
//                         with this call unanswered;
//   HostTimeoutError      no answer within the call's timeout; a session is
//                         closed;
//   CallAbortedError      the call's AbortSignal fired;
//   ProtocolError         the host answered something this client does not
//                         understand; the session is closed;
//   ContextError          this context cannot do what was asked: no native
//                         messaging here (an offscreen document, a content
//                         script), no WebCrypto, a relay that refused;
//   UpdateFunctionError   update's function threw; nothing was written;
//   ArgumentTypeError,    an argument or option of the wrong kind or out of
//   ArgumentRangeError    range (a TypeError and a RangeError), before
//                         anything was sent;
//   RecordError           a record the host would refuse (record.ts).
//
// Every one has a `kind` and says what became of the call (`outcome`):
// answered by the host, never sent, or unknown. A save or delete with an
// unknown outcome says so in its message, since only a load can tell whether
// it took effect. ClientError is their union, so a test of `kind` narrows.
// isNotSetUp() is the one test for "the host is missing or misconfigured".

import {
  BROWSER_EXITED_MESSAGE,
  BROWSER_UNAVAILABLE_MESSAGES,
  CONNECTION_ENDING_CODES,
  HOST_ERROR_CODES,
  HOST_MESSAGES,
  type HostErrorCode,
} from './host_messages.js';
import type { ErrorKind, Operation, Outcome } from './types.js';

const WRITES: ReadonlySet<Operation> = new Set(['save', 'delete']);

/** `cause` followed by what it means for a call to `op` with this outcome. */
function withOutcome(cause: string, op: Operation, outcome: Outcome): string {
  if (outcome === 'not-sent') return `${cause} The ${op} was not sent to the host.`;
  if (outcome === 'unknown' && WRITES.has(op)) {
    return `${cause} The ${op} may or may not have taken effect: load the slot to learn its outcome.`;
  }
  return cause;
}

/** Base of every error a NativeHost call rejects with. */
export abstract class NativeHostError extends Error {
  abstract readonly kind: ErrorKind;
  /** The operation of the call that failed ('update' calls fail as their load, save or delete; while their function runs, as their save). */
  readonly op: Operation;
  /** What became of the call: 'answered' by the host, 'not-sent', or 'unknown'. */
  readonly outcome: Outcome;

  /** The message is `cause` followed by what the outcome means for `op`, unless given. */
  protected constructor(cause: string, op: Operation, outcome: Outcome, message = withOutcome(cause, op, outcome)) {
    super(message);
    this.op = op;
    this.outcome = outcome;
  }
}

const KNOWN_CODES: ReadonlySet<string> = new Set(HOST_ERROR_CODES);
const ENDING_CODES: ReadonlySet<string> = new Set(CONNECTION_ENDING_CODES);
const byMessage = new Map<string, (typeof HOST_MESSAGES)[keyof typeof HOST_MESSAGES]>(
  Object.values(HOST_MESSAGES).map((entry) => [entry.message, entry]),
);

/** The host's error response: `code` and `message` exactly as the host sent them. */
export class HostError extends NativeHostError {
  readonly kind = 'host' as const;
  /** The host's error code, or 'UNKNOWN' for a code this client does not know (see `unknownCode`). */
  readonly code: HostErrorCode | 'UNKNOWN';
  /** The code as the host sent it, when this client does not know it; otherwise undefined. */
  readonly unknownCode: string | undefined;
  /** True when the failure comes from another process holding the record file for a moment. */
  readonly transient: boolean;
  /** True for a save whose read-back found another connection's record (or none). */
  readonly conflict: boolean;
  /** True when the host ends the connection after this answer (requests sent after it were never read). */
  readonly endsConnection: boolean;
  /** How many times the call was sent before this error was reported. */
  attempts = 1;

  constructor(code: string, message: string, op: Operation) {
    super(message, op, 'answered');
    this.name = 'HostError';
    const known = KNOWN_CODES.has(code);
    this.code = known ? (code as HostErrorCode) : 'UNKNOWN';
    this.unknownCode = known ? undefined : code;
    const entry = byMessage.get(message);
    const same = entry !== undefined && entry.code === code;
    this.transient = same && 'retry' in entry && entry.retry === op;
    this.conflict = same && 'conflict' in entry && op === 'save';
    this.endsConnection = ENDING_CODES.has(code) || (same && 'endsConnection' in entry);
  }
}

/** The browser did not start the host; `browserMessage` is its text (chrome.runtime.lastError, or Firefox's error). */
export class HostUnavailableError extends NativeHostError {
  readonly kind = 'unavailable' as const;
  readonly browserMessage: string;

  constructor(browserMessage: string, op: Operation) {
    // The browser's text alone: every such call was not sent.
    super(browserMessage, op, 'not-sent', browserMessage);
    this.name = 'HostUnavailableError';
    this.browserMessage = browserMessage;
  }
}

/** The host ended, or the session was closed, before answering this call. */
export class HostExitedError extends NativeHostError {
  readonly kind = 'exited' as const;
  /** The browser's text (chrome.runtime.lastError), or the client's reason for closing. */
  readonly browserMessage: string;
  /**
   * True when the browser reported the end of a connection on which the host
   * had answered nothing: on Linux and macOS that is how a host program that
   * cannot be run shows (see isNotSetUp).
   */
  readonly beforeFirstReply: boolean;

  constructor(browserMessage: string, op: Operation, outcome: Outcome, beforeFirstReply = false) {
    super(browserMessage, op, outcome);
    this.name = 'HostExitedError';
    this.browserMessage = browserMessage;
    this.beforeFirstReply = beforeFirstReply;
  }
}

/**
 * The call's time limit passed: with no answer from the host (outcome
 * 'unknown'; a session was closed), or before its request was sent
 * ('not-sent': while it waited for the slot's lock, for update's function
 * or for a retry).
 */
export class HostTimeoutError extends NativeHostError {
  readonly kind = 'timeout' as const;
  readonly timeoutMs: number;

  constructor(cause: string, op: Operation, timeoutMs: number, outcome: Outcome = 'unknown') {
    super(cause, op, outcome);
    this.name = 'HostTimeoutError';
    this.timeoutMs = timeoutMs;
  }
}

/** The call's AbortSignal fired; `reason` is the signal's reason. */
export class CallAbortedError extends NativeHostError {
  readonly kind = 'aborted' as const;
  readonly reason: unknown;

  constructor(op: Operation, outcome: Outcome, reason: unknown) {
    super('The call was aborted.', op, outcome);
    this.name = 'CallAbortedError';
    this.reason = reason;
  }
}

/** A reply that is not a response of the host's protocol for this call. */
export class ProtocolError extends NativeHostError {
  readonly kind = 'protocol' as const;
  /** The reply as received. */
  readonly reply: unknown;

  constructor(message: string, op: Operation, reply: unknown) {
    super(message, op, 'unknown');
    this.name = 'ProtocolError';
    this.reply = reply;
  }
}

/**
 * This context cannot do what the call needs, whatever the installation:
 * chrome.runtime.connectNative is missing (offscreen documents and content
 * scripts have none: use the relay, see relay.ts), WebCrypto is missing
 * (an insecure page), or the service worker's relay refused or did not
 * answer. Never "not set up".
 */
export class ContextError extends NativeHostError {
  readonly kind = 'context' as const;

  constructor(message: string, op: Operation, options?: { cause?: unknown }) {
    super(message, op, 'not-sent', message);
    this.name = 'ContextError';
    if (options && 'cause' in options) this.cause = options.cause;
  }
}

/** update's function threw (or rejected) with `cause`; nothing was written. */
export class UpdateFunctionError extends NativeHostError {
  readonly kind = 'function' as const;

  constructor(cause: unknown) {
    const text = cause instanceof Error ? `${cause.name}: ${cause.message}` : String(cause);
    super(`The update function failed (${text}); nothing was written.`, 'save', 'not-sent');
    this.name = 'UpdateFunctionError';
    this.cause = cause;
  }
}

/** An argument or option of the wrong kind (a TypeError), refused before anything was sent. */
export class ArgumentTypeError extends TypeError {
  readonly kind = 'argument' as const;
  readonly outcome = 'not-sent' as const;

  constructor(message: string) {
    super(message);
    // Named as the built-in class it extends, so that it reads as one.
    this.name = 'TypeError';
  }
}

/** An argument or option out of range (a RangeError), refused before anything was sent. */
export class ArgumentRangeError extends RangeError {
  readonly kind = 'argument' as const;
  readonly outcome = 'not-sent' as const;

  constructor(message: string) {
    super(message);
    this.name = 'RangeError';
  }
}

/**
 * What the service worker's relay (relay.ts) reports, in place of the
 * browser's lastError text, when it does not pass a call on: each is a
 * ContextError, never "not set up".
 */
export const RELAY_REFUSALS = {
  noRelay:
    'No relay answered in the service worker: call serveRelay() there to let this context reach the host through it.',
  contentScript:
    'The relay does not serve content scripts: the service worker starts it with serveRelay({ contentScripts: true }) to allow them.',
  hostName: 'The relay does not serve this host name: the service worker names it with serveRelay({ hostNames }).',
} as const;

/**
 * The text of a relayed call whose service worker went away after taking
 * it: a HostExitedError (its request may have reached the host), and not a
 * sign of a missing host.
 */
export const RELAY_GONE = 'The service worker that relayed this call went away.';

const UNAVAILABLE: ReadonlySet<string> = new Set(BROWSER_UNAVAILABLE_MESSAGES);

/**
 * How Firefox's text for a host it did not start begins (the host name
 * follows): it gives it for no manifest, a manifest it cannot read or that
 * names another host, a relative `path`, and a manifest whose
 * allowed_extensions lacks the add-on (measured with Firefox ESR 153;
 * docs/protocol.md, "Not set up"). Firefox's other failures, a `path` it
 * cannot start included, read "An unexpected error occurred" or carry no
 * text, like a host that went away: a HostExitedError.
 */
export const FIREFOX_NOT_FOUND_PREFIX = 'No such native application ';
const RELAY_TEXTS: ReadonlySet<string> = new Set(Object.values(RELAY_REFUSALS));

/**
 * The error for a failure the browser reported (its lastError text) on a
 * call to `op` whose request had `outcome`. `beforeFirstReply`: the host
 * had answered nothing on this connection.
 */
export function browserError(
  message: string | undefined,
  op: Operation,
  outcome: Outcome,
  beforeFirstReply: boolean,
): NativeHostError {
  const text = message ?? BROWSER_EXITED_MESSAGE;
  if (UNAVAILABLE.has(text) || text.startsWith(FIREFOX_NOT_FOUND_PREFIX)) return new HostUnavailableError(text, op);
  if (RELAY_TEXTS.has(text)) return new ContextError(text, op);
  if (text === RELAY_GONE) return new HostExitedError(text, op, outcome);
  return new HostExitedError(text, op, outcome, beforeFirstReply);
}

declare const notSetUpBrand: unique symbol;

/**
 * An error isNotSetUp is true for. The brand exists in types only: it keeps
 * TypeScript from concluding, where isNotSetUp is false, that the error is
 * none of these classes (a HostError, say, that is not a setup problem).
 */
export type NotSetUpError = (HostUnavailableError | HostError | HostExitedError) & { readonly [notSetUpBrand]: true };

/**
 * True for every way the host can be missing or misconfigured, on any
 * platform: the browser found no host or did not let this extension start
 * it (HostUnavailableError); the host refused its configuration or this
 * extension, or could not reach its storage at start (a HostError that ends
 * the connection: INVALID_CONFIG, UNAUTHORIZED_CALLER, a start-up
 * STORAGE_UNAVAILABLE); or the host program ended before answering
 * anything on a new connection, which is how Chromium on Linux and macOS
 * reports a host path that cannot be run, and Firefox a `path` it cannot
 * start or a host that exits at once. The last one is also what a host
 * killed during its very first call looks like; trying again tells the two
 * apart.
 */
export function isNotSetUp(error: unknown): error is NotSetUpError {
  if (error instanceof HostUnavailableError) return true;
  if (error instanceof HostError) {
    return error.endsConnection && error.code !== 'INVALID_FRAME' && error.code !== 'HOST_ERROR';
  }
  return error instanceof HostExitedError && error.beforeFirstReply;
}

/**
 * A record the host would refuse, or a key or field this client refuses.
 * `field` names the record member (or "record" for the text as a whole,
 * "keyPair" for buildRecord's key pair); `detail` says what is wrong with
 * it. `code` and `hostMessage` are the host's exact answer to a save of the
 * same text; both are undefined for a rule of this client's own that the
 * host does not apply (see buildRecord).
 */
export class RecordError extends Error {
  readonly kind = 'record' as const;
  /** Nothing is sent for a record this client refuses. */
  readonly outcome = 'not-sent' as const;
  readonly field: string;
  readonly detail: string;
  readonly code: HostErrorCode | undefined;
  readonly hostMessage: string | undefined;

  constructor(field: string, detail: string, host?: { readonly code: HostErrorCode; readonly message: string }) {
    super(`${field}: ${detail}`);
    this.name = 'RecordError';
    this.field = field;
    this.detail = detail;
    this.code = host?.code;
    this.hostMessage = host?.message;
  }
}

/**
 * Every error the client throws or rejects with. Each has a distinct
 * `kind`, so testing it narrows the type:
 * `if (error.kind === 'host') error.code`.
 */
export type ClientError =
  | HostError
  | HostUnavailableError
  | HostExitedError
  | HostTimeoutError
  | CallAbortedError
  | ProtocolError
  | ContextError
  | UpdateFunctionError
  | ArgumentTypeError
  | ArgumentRangeError
  | RecordError;

/** Whether `error` is one of this client's errors (then its `kind` narrows it). */
export function isClientError(error: unknown): error is ClientError {
  return (
    error instanceof NativeHostError ||
    error instanceof ArgumentTypeError ||
    error instanceof ArgumentRangeError ||
    error instanceof RecordError
  );
}

// The client's copies of what the host and the browser say: the host's error
// codes, the codes after which the host ends the connection, and every host
// message the client compares with or reproduces. A leaf: it imports
// nothing.
//
// docs/check_protocol.py reads this file and fails when a copy here
// disagrees with the host's message catalogue in docs/protocol.md (a
// message, its code, whether it ends the connection, whether it is retried),
// so a host rewording cannot silently switch a retry off. Keep the shapes
// below as they are: plain literals, one entry per message.

/** Every error code the host sends. */
export const HOST_ERROR_CODES = [
  'INVALID_FRAME',
  'INVALID_MESSAGE',
  'INVALID_CONFIG',
  'INVALID_VALUE',
  'UNAUTHORIZED_CALLER',
  'STORAGE_UNAVAILABLE',
  'HOST_ERROR',
] as const;

export type HostErrorCode = (typeof HOST_ERROR_CODES)[number];

/**
 * Codes after which the host writes nothing more and exits, whatever the
 * message: requests sent after such an answer were never read.
 */
export const CONNECTION_ENDING_CODES: readonly HostErrorCode[] = [
  'INVALID_FRAME',
  'INVALID_CONFIG',
  'UNAUTHORIZED_CALLER',
  'HOST_ERROR',
];

interface HostMessage {
  readonly code: HostErrorCode;
  readonly message: string;
  /** Sent only at start, before any request is read; the host then exits. */
  readonly endsConnection?: true;
  /** Another process held the record file for a moment: worth sending this operation again. */
  readonly retry?: 'save' | 'delete';
  /** A save's read-back found another connection's record: a conflict, never retried. */
  readonly conflict?: true;
}

/** Host messages the client recognises or reproduces, by name. */
export const HOST_MESSAGES = {
  // Start-up refusals of the storage code (the host exits after them).
  storageUnavailable: {
    code: 'STORAGE_UNAVAILABLE',
    message: 'Protected operating system storage is unavailable.',
    endsConnection: true,
  },
  accountUnknown: {
    code: 'STORAGE_UNAVAILABLE',
    message: 'Cannot identify the Windows account for protected storage.',
    endsConnection: true,
  },
  accountIdInvalid: {
    code: 'STORAGE_UNAVAILABLE',
    message: 'The Windows account identifier is invalid.',
    endsConnection: true,
  },

  // Start-up refusals of the Linux store (the host exits after them).
  noLibsecret: {
    code: 'STORAGE_UNAVAILABLE',
    message: 'The Secret Service library (libsecret) is not installed.',
    endsConnection: true,
  },
  noSessionBus: {
    code: 'STORAGE_UNAVAILABLE',
    message: 'No session bus is available for the Secret Service.',
    endsConnection: true,
  },
  noSecretService: {
    code: 'STORAGE_UNAVAILABLE',
    message: 'No Secret Service is running in this session.',
    endsConnection: true,
  },
  noDefaultCollection: {
    code: 'STORAGE_UNAVAILABLE',
    message: 'The Secret Service has no default collection.',
    endsConnection: true,
  },

  // Another process held the record file: retried.
  replaceFailed: { code: 'STORAGE_UNAVAILABLE', message: 'Cannot replace the protected agent record.', retry: 'save' },
  removeFailed: { code: 'STORAGE_UNAVAILABLE', message: 'Cannot remove the protected agent record.', retry: 'delete' },
  removalUnverified: {
    code: 'STORAGE_UNAVAILABLE',
    message: 'The agent connection could not be verified after removal.',
    retry: 'delete',
  },
  // Another connection's save or delete completed between a save and its read-back.
  saveUnverified: {
    code: 'STORAGE_UNAVAILABLE',
    message: 'The agent connection could not be verified after saving.',
    conflict: true,
  },

  // The record rules, as validateRecord reproduces them.
  invalidJson: { code: 'INVALID_MESSAGE', message: 'A valid UTF-8 JSON message is required.' },
  duplicateMember: { code: 'INVALID_MESSAGE', message: 'Duplicate JSON properties are not accepted.' },
  recordNotString: { code: 'INVALID_VALUE', message: 'The agent record must be a JSON string.' },
  recordTooLarge: { code: 'INVALID_VALUE', message: 'The agent record exceeds 64 KiB.' },
  recordVersion: { code: 'INVALID_VALUE', message: 'Only a version 1 agent connection record can be stored.' },
  recordIncomplete: { code: 'INVALID_VALUE', message: 'The agent connection record is incomplete.' },
  recordExtraMember: {
    code: 'INVALID_VALUE',
    message: 'Owner secrets and credential entries cannot be stored in the native host.',
  },
  keyNotP256: { code: 'INVALID_VALUE', message: 'The agent key must be a P-256 JWK.' },
  keyMember: { code: 'INVALID_VALUE', message: 'Only public owner verification keys and agent keys are accepted.' },
  keyMaterial: { code: 'INVALID_VALUE', message: 'The agent key contains invalid key material.' },
  keyMetadata: { code: 'INVALID_VALUE', message: 'The agent key metadata is invalid.' },
  keyUsage: { code: 'INVALID_VALUE', message: 'The agent key usage is invalid.' },
  keyCoordinates: { code: 'INVALID_VALUE', message: 'The agent key coordinates are invalid.' },
  privateKeyMismatch: { code: 'INVALID_VALUE', message: 'The agent private key does not match its public coordinates.' },
  keysDoNotMatch: { code: 'INVALID_VALUE', message: 'The agent public and private keys do not match.' },
  tokenInvalid: { code: 'INVALID_VALUE', message: 'A valid agent authorization token is required.' },
  metadataInvalid: { code: 'INVALID_VALUE', message: 'The agent connection metadata is invalid.' },
  serviceAddressInvalid: { code: 'INVALID_VALUE', message: 'The service address is invalid.' },
  serviceAddressScheme: { code: 'INVALID_VALUE', message: 'The service address must be HTTPS or local loopback HTTP.' },
} as const satisfies Record<string, HostMessage>;

export type HostMessageName = keyof typeof HOST_MESSAGES;

/**
 * The browser's chrome.runtime.lastError texts that mean it did not start
 * the host at all (Chromium's native messaging). Any other text on a
 * disconnect means the host ran and went away.
 */
export const BROWSER_UNAVAILABLE_MESSAGES: readonly string[] = [
  'Specified native messaging host not found.',
  'Access to the specified native messaging host is forbidden.',
  'Invalid native messaging host name specified.',
  'Failed to start native messaging host.',
];

/** The browser's text when the host process ended with a call unanswered. */
export const BROWSER_EXITED_MESSAGE = 'Native host has exited.';

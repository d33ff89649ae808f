// The shapes shared by every part of the client: operations, requests,
// results, call options and the error vocabulary. A leaf: it imports
// nothing, so the modules that use these types never import each other for
// them.

export type Operation = 'status' | 'save' | 'load' | 'delete';

/** One request as it goes to the host: "value" (the record text) with "save" only. */
export interface Request<O extends Operation = Operation> {
  op: O;
  slot: string;
  value?: string;
}

export interface StatusResult {
  /**
   * Always true: the host answers it in every status response. A host that
   * answers at all has read its configuration, accepted this extension and
   * found the account its storage belongs to; one that cannot answers with
   * an error instead. It says nothing more about the storage, so there is
   * nothing to test here.
   */
  available: boolean;
  /** The store's name; "windows-dpapi" for the Windows host. */
  backend: string;
  /** Whether the slot holds a record. */
  present: boolean;
}

export interface SaveResult {
  present: true;
}

export type LoadResult = { present: true; value: string } | { present: false; value: null };

export interface DeleteResult {
  present: false;
}

/** What `update` leaves in the slot: the record text written, or null when the slot is now empty. */
export type UpdateResult = LoadResult;

export interface ResultOf {
  status: StatusResult;
  save: SaveResult;
  load: LoadResult;
  delete: DeleteResult;
}

/** Per-call options; any other member is a TypeError. */
export interface CallOptions {
  /**
   * The call's time limit in milliseconds, from the call until it settles,
   * every stage included (waiting for the slot's lock or an earlier write,
   * update's function, each request and the waits between retries): 1 to
   * 2147483647, or Infinity (session mode only). Default: the NativeHost's
   * `timeoutMs` (30000). When it passes the call rejects with a
   * HostTimeoutError.
   */
  timeoutMs?: number;
  /** Cancels the call at any stage: it rejects with a CallAbortedError. */
  signal?: AbortSignal;
}

/**
 * What became of a call that failed:
 *   'answered'  the host answered with an error; the error says what happened;
 *   'not-sent'  the request never left the client: nothing was done;
 *   'unknown'   the request was sent (or may have been) and no answer came:
 *               a save or delete may or may not have taken effect.
 */
export type Outcome = 'answered' | 'not-sent' | 'unknown';

/** Every error's `kind`; see ClientError for the class of each. */
export type ErrorKind =
  | 'host'
  | 'unavailable'
  | 'exited'
  | 'timeout'
  | 'aborted'
  | 'protocol'
  | 'context'
  | 'function'
  | 'argument'
  | 'record';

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

/** The part of the Web Locks API (navigator.locks) that the client uses. */
export interface LockManagerLike {
  request<T>(name: string, options: { signal?: AbortSignal }, callback: () => Promise<T>): Promise<T>;
}

/** A P-256 key as the record holds it: a JSON Web Key with only the members the host accepts. */
export interface P256PublicJwk {
  kty: 'EC';
  crv: 'P-256';
  /** Unpadded base64url of the 32-byte coordinate: exactly 43 characters. */
  x: string;
  y: string;
  ext?: boolean;
  key_ops?: string[];
}

/** The agent's private key: an ECDH P-256 key ("deriveBits"/"deriveKey" only). */
export interface AgentPrivateJwk extends P256PublicJwk {
  d: string;
  key_ops?: Array<'deriveBits' | 'deriveKey'>;
}

export interface AgentPublicJwk extends P256PublicJwk {
  key_ops?: Array<'deriveBits' | 'deriveKey'>;
}

/** The owner's verification key: an ECDSA P-256 public key ("verify" only). */
export interface OwnerPublicJwk extends P256PublicJwk {
  key_ops?: Array<'verify'>;
}

/** The record's text members, as buildRecord takes them and the record holds them. */
export interface RecordTexts {
  /** 16 to 256 characters: ASCII letters, digits, "_" and "-". */
  token: string;
  /** 1 to 128 code points, none below U+0020. */
  deviceId: string;
  /** https with any host, or http to localhost, 127.0.0.1 or [::1]; at most 2048 bytes; no user, query or fragment. */
  serverUrl: string;
  /** 1 to 120 code points, none below U+0020. */
  label: string;
  /** 1 to 128 code points, none below U+0020. */
  vaultId?: string;
  /** 1 to 32 code points, none below U+0020. */
  code?: string;
}

export interface AgentRecord extends RecordTexts {
  v: 1;
  privateKey: AgentPrivateJwk;
  publicKey: AgentPublicJwk;
  ownerPublicKey?: OwnerPublicJwk;
}

/** What buildRecord takes. Optional members are left out of the record when undefined (never null). */
export interface RecordFields extends RecordTexts {
  /** The owner's ECDSA P-256 public key, as an extractable CryptoKey or a JWK. */
  ownerPublicKey?: CryptoKey | JsonWebKey;
  /** An existing extractable ECDH P-256 key pair; by default a new one is generated. */
  keyPair?: CryptoKeyPair;
}

// The host's record rules, reproduced: validateRecord gives the host's exact
// decision on a record text (accepted, or refused with the code and message
// the host would answer) and names the member at fault.
//
// What the host sees of a JavaScript string: the browser writes a message
// as JSON, escaping a lone surrogate as \uD8xx, and the host decodes such an
// escape to U+FFFD. So the text is judged with every lone surrogate replaced
// by U+FFFD, and its size is that text's UTF-8 length.
//
// The checks run in the host's order and the first failure decides: size,
// strict JSON, version, required members, allowed members, private key,
// public key, key agreement, owner key, token, metadata, service address.
// Within a key: kind and curve, member names, x, y and d, "ext", "key_ops",
// the public point, the private scalar.

import { ContextError, RecordError } from './errors.js';
import { HOST_MESSAGES, type HostMessageName } from './host_messages.js';
import { JsonFault, JsonNumber, type JsonObject, type JsonValue, strictJson } from './json.js';
import { isValidPublicPoint, privateKeyMatches } from './p256.js';
import type { AgentRecord } from './types.js';
import { parseUrl } from './url.js';

/** The record rules' limits (inclusive). */
export const RECORD_LIMITS = {
  /** UTF-8 bytes of the whole record text. */
  recordBytes: 65536,
  tokenMin: 16,
  tokenMax: 256,
  /** Code points. */
  deviceId: 128,
  label: 120,
  vaultId: 128,
  code: 32,
  /** UTF-8 bytes. */
  serverUrlBytes: 2048,
} as const;

const REQUIRED = ['v', 'privateKey', 'publicKey', 'token', 'deviceId', 'serverUrl', 'label'] as const;
const OPTIONAL = ['vaultId', 'code', 'ownerPublicKey'] as const;
/** Every member a record may have. */
export const RECORD_MEMBERS: ReadonlySet<string> = new Set([...REQUIRED, ...OPTIONAL]);
const METADATA = [
  ['deviceId', RECORD_LIMITS.deviceId],
  ['label', RECORD_LIMITS.label],
  ['vaultId', RECORD_LIMITS.vaultId],
  ['code', RECORD_LIMITS.code],
] as const;
const TOKEN = /^[A-Za-z0-9_-]{16,256}$/;
// 32 bytes as unpadded base64url: 43 characters, the last one carrying two
// zero bits, so only the canonical text of each value passes.
const FIELD = /^[A-Za-z0-9_-]{42}[AEIMQUYcgkosw048]$/;
const LOOPBACK_HOSTS: ReadonlySet<string> = new Set(['localhost', '127.0.0.1', '::1']);

export type KeyKind = 'agentPrivate' | 'agentPublic' | 'owner';

const KEY_MEMBERS: Record<KeyKind, readonly string[]> = {
  agentPrivate: ['kty', 'crv', 'x', 'y', 'd', 'ext', 'key_ops'],
  agentPublic: ['kty', 'crv', 'x', 'y', 'ext', 'key_ops'],
  owner: ['kty', 'crv', 'x', 'y', 'ext', 'key_ops'],
};
const AGENT_OPS: ReadonlySet<string> = new Set(['deriveBits', 'deriveKey']);
const OWNER_OPS: ReadonlySet<string> = new Set(['verify']);

/** A refused record: the member at fault, what is wrong, and the host's message for it. */
export interface Refusal {
  field: string;
  detail: string;
  host: HostMessageName;
}

function refusal(field: string, detail: string, host: HostMessageName): Refusal {
  return { field, detail, host };
}

/** The RecordError of a refusal, with the host's code and message. */
export function recordError(r: Refusal): RecordError {
  return new RecordError(r.field, r.detail, HOST_MESSAGES[r.host]);
}

/** `text` with every lone surrogate replaced by U+FFFD. */
function wellFormed(text: string): string {
  return text.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd');
}

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

function isObject(value: JsonValue | undefined): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value) && !(value instanceof JsonNumber);
}

function has(object: JsonObject, name: string): boolean {
  return Object.hasOwn(object, name);
}

/**
 * A short description of a value for a message. A string's content is
 * shown only when `show` is set: record members hold secrets (the token, the
 * private scalar), and error messages end up in logs.
 */
function describe(value: JsonValue | undefined, show = false): string {
  if (value === undefined) return 'missing';
  if (value === null) return 'null';
  if (value instanceof JsonNumber) return `the number ${value.text}`;
  if (Array.isArray(value)) return 'an array';
  if (typeof value === 'object') return 'an object';
  if (typeof value === 'string') {
    if (show) return JSON.stringify(value.length > 20 ? `${value.slice(0, 20)}…` : value);
    return `a string of ${value.length} characters`;
  }
  return String(value);
}

/** The platform's WebCrypto; throws where there is none. */
export function subtle(): SubtleCrypto {
  const crypto = (globalThis as { crypto?: Crypto }).crypto;
  if (!crypto?.subtle) {
    throw new ContextError('WebCrypto (crypto.subtle) is not available here: it exists only in secure contexts.', 'save');
  }
  return crypto.subtle;
}

const KEY_NAMES: Record<KeyKind, string> = {
  agentPrivate: 'an agent private key',
  agentPublic: 'an agent public key',
  owner: 'an owner verification key',
};

/**
 * The key rules for one JWK in the record member `field`; null when the key
 * passes. The key is a parsed JSON value (or a plain object of the same
 * shape).
 */
export async function checkJwk(field: string, key: JsonValue | undefined, kind: KeyKind): Promise<Refusal | null> {
  // 1. Kind and curve.
  if (!isObject(key)) return refusal(field, `must be a JWK object, not ${describe(key)}.`, 'keyNotP256');
  if (key.kty !== 'EC') return refusal(field, `"kty" must be "EC", not ${describe(key.kty, true)}.`, 'keyNotP256');
  if (key.crv !== 'P-256') {
    return refusal(field, `"crv" must be "P-256": this key is on ${describe(key.crv, true)}.`, 'keyNotP256');
  }
  // 2. Member names.
  for (const name of Object.keys(key)) {
    if (!KEY_MEMBERS[kind].includes(name)) {
      const why = name === 'd' ? 'a private scalar' : 'not a member the host keeps';
      return refusal(field, `the member "${name}" (${why}) is not accepted in ${KEY_NAMES[kind]}.`, 'keyMember');
    }
  }
  // 3. Key material: x, then y, then d.
  for (const name of kind === 'agentPrivate' ? ['x', 'y', 'd'] : ['x', 'y']) {
    const value = key[name];
    if (typeof value !== 'string' || !FIELD.test(value)) {
      return refusal(
        field,
        `"${name}" must be 32 bytes as 43 characters of unpadded base64url, not ${describe(value)}.`,
        'keyMaterial',
      );
    }
  }
  // 4. "ext".
  if (has(key, 'ext') && typeof key.ext !== 'boolean') {
    return refusal(field, `"ext" must be true or false, not ${describe(key.ext)}.`, 'keyMetadata');
  }
  // 5. "key_ops".
  if (has(key, 'key_ops')) {
    const ops = key.key_ops;
    const allowed = kind === 'owner' ? OWNER_OPS : AGENT_OPS;
    if (!Array.isArray(ops) || !ops.every((op) => typeof op === 'string' && allowed.has(op))) {
      return refusal(
        field,
        kind === 'owner'
          ? '"key_ops" may only hold "verify": the owner key is an ECDSA verification key.'
          : '"key_ops" may only hold "deriveBits" and "deriveKey": agent keys are ECDH keys ' +
              '(an ECDSA key exports "sign" or "verify").',
        'keyUsage',
      );
    }
  }
  const x = key.x as string;
  const y = key.y as string;
  // 6. The public point.
  if (!isValidPublicPoint(x, y)) return refusal(field, '(x, y) is not a point on P-256.', 'keyCoordinates');
  // 7. The private scalar.
  if (kind === 'agentPrivate' && !(await privateKeyMatches(subtle(), key.d as string, x, y))) {
    return refusal(field, '"d" is not the private key of the point (x, y).', 'privateKeyMismatch');
  }
  return null;
}

function checkServerUrl(value: JsonValue | undefined): Refusal | null {
  if (typeof value !== 'string') return refusal('serverUrl', `must be a string, not ${describe(value)}.`, 'serviceAddressInvalid');
  const bytes = utf8Length(value);
  if (bytes > RECORD_LIMITS.serverUrlBytes) {
    return refusal('serverUrl', `${bytes} bytes of UTF-8; at most ${RECORD_LIMITS.serverUrlBytes}.`, 'serviceAddressInvalid');
  }
  const url = parseUrl(value);
  const why =
    url === null
      ? 'cannot be parsed as a URL.'
      : url.host === ''
        ? 'has no host.'
        : url.hasUserinfo
          ? 'has user information ("@" in the authority).'
          : url.query !== ''
            ? 'has a query.'
            : url.fragment !== ''
              ? 'has a fragment.'
              : url.scheme === 'https' || (url.scheme === 'http' && LOOPBACK_HOSTS.has(url.host))
                ? null
                : url.scheme === 'http'
                  ? 'plain http only to localhost, 127.0.0.1 or [::1], written exactly so; otherwise https.'
                  : 'the scheme must be https (or http to a loopback name).';
  return why === null ? null : refusal('serverUrl', why, 'serviceAddressScheme');
}

function checkMetadata(name: string, value: JsonValue | undefined, limit: number): Refusal | null {
  if (typeof value !== 'string') return refusal(name, `must be a string, not ${describe(value)}.`, 'metadataInvalid');
  let count = 0;
  for (const character of value) {
    if (character.codePointAt(0)! < 0x20) {
      return refusal(name, 'control characters (below U+0020) are not allowed.', 'metadataInvalid');
    }
    count++;
  }
  if (count < 1 || count > limit) {
    return refusal(name, `${count} characters (code points); 1 to ${limit} are allowed.`, 'metadataInvalid');
  }
  return null;
}

/** The first rule `text` breaks, or null with the parsed record. */
async function judge(text: unknown): Promise<[Refusal, null] | [null, JsonObject]> {
  if (typeof text !== 'string') {
    return [refusal('record', `must be a JSON text (a string), not ${typeof text}.`, 'recordNotString'), null];
  }
  const seen = wellFormed(text);
  const bytes = utf8Length(seen);
  if (bytes > RECORD_LIMITS.recordBytes) {
    return [refusal('record', `${bytes} bytes of UTF-8; at most ${RECORD_LIMITS.recordBytes}.`, 'recordTooLarge'), null];
  }
  let root: JsonValue;
  try {
    root = strictJson(seen);
  } catch (error) {
    if (!(error instanceof JsonFault)) throw error;
    const detail = `not strict JSON: ${error.why} (at offset ${error.at}).`;
    return [refusal('record', detail, error.duplicate ? 'duplicateMember' : 'invalidJson'), null];
  }
  const fail = (r: Refusal | null): [Refusal, null] | null => (r ? [r, null] : null);
  if (!isObject(root)) return [refusal('record', `must be a JSON object, not ${describe(root)}.`, 'recordVersion'), null];
  const version = root.v;
  if (!(version instanceof JsonNumber) || version.text !== '1') {
    return [refusal('v', `must be the number 1 written exactly "1", not ${describe(version)}.`, 'recordVersion'), null];
  }
  for (const name of REQUIRED) {
    if (!has(root, name)) return [refusal(name, 'missing: it is required.', 'recordIncomplete'), null];
  }
  for (const name of Object.keys(root)) {
    if (!RECORD_MEMBERS.has(name)) {
      return [refusal(name, `not a record member (the members are ${[...RECORD_MEMBERS].join(', ')}).`, 'recordExtraMember'), null];
    }
  }
  const keys =
    fail(await checkJwk('privateKey', root.privateKey, 'agentPrivate')) ??
    fail(await checkJwk('publicKey', root.publicKey, 'agentPublic'));
  if (keys) return keys;
  const privateKey = root.privateKey as JsonObject;
  const publicKey = root.publicKey as JsonObject;
  if (privateKey.x !== publicKey.x || privateKey.y !== publicKey.y) {
    return [refusal('publicKey', '"x" and "y" must be those of privateKey.', 'keysDoNotMatch'), null];
  }
  if (has(root, 'ownerPublicKey')) {
    const owner = fail(await checkJwk('ownerPublicKey', root.ownerPublicKey, 'owner'));
    if (owner) return owner;
  }
  if (typeof root.token !== 'string' || !TOKEN.test(root.token)) {
    return [refusal('token', '16 to 256 characters, each an ASCII letter, a digit, "_" or "-".', 'tokenInvalid'), null];
  }
  for (const [name, limit] of METADATA) {
    if (!has(root, name)) continue;
    const metadata = fail(checkMetadata(name, root[name], limit));
    if (metadata) return metadata;
  }
  return fail(checkServerUrl(root.serverUrl)) ?? [null, root];
}

/** A parsed JSON value as plain JavaScript: objects with ordinary prototypes, numbers as numbers. */
function plain(value: JsonValue): unknown {
  if (value instanceof JsonNumber) return Number(value.text);
  if (Array.isArray(value)) return value.map(plain);
  if (value !== null && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const [name, member] of Object.entries(value)) out[name] = plain(member);
    return out;
  }
  return value;
}

/**
 * Judges a record text exactly as the host does on a save, and returns its
 * typed fields when the host would accept it. Otherwise rejects with a
 * RecordError whose `code` and `hostMessage` are the host's answer and whose
 * `field` and `detail` say which member breaks which rule. (A text so long
 * that its request exceeds the host's 1 MiB frame is refused by the host as
 * a frame, INVALID_FRAME, which also ends the session; it is reported here
 * by its size.)
 */
export async function validateRecord(text: string): Promise<AgentRecord> {
  const [problem, record] = await judge(text);
  if (problem) throw recordError(problem);
  return plain(record) as AgentRecord;
}

// The agent connection record: building one with a fresh agent key pair,
// and reading a loaded one back into typed fields.
//
// The host stores the text it is given byte for byte and refuses anything
// outside its rules (docs/protocol.md, "The record"). The builder applies the
// same rules before a call is made, so a mistake shows as a RecordError that
// names the field, not as a host error after a round trip. The host stays the
// authority: the service address check here is the simple part of its rules
// (scheme, loopback names, no user information, query or fragment).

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
interface RecordTexts {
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

/** A record field the host would refuse, named by `field`. */
export class RecordError extends Error {
  constructor(
    readonly field: string,
    message: string,
  ) {
    super(`${field}: ${message}`);
    this.name = 'RecordError';
  }
}

const TOKEN = /^[A-Za-z0-9_-]{16,256}$/;
// 32 bytes as unpadded base64url: 43 characters, the last one carrying two
// zero bits, so only the canonical text of each value passes.
const FIELD = /^[A-Za-z0-9_-]{42}[AEIMQUYcgkosw048]$/;
const AGENT_OPS: ReadonlySet<string> = new Set(['deriveBits', 'deriveKey']);
const OWNER_OPS: ReadonlySet<string> = new Set(['verify']);
const PRIVATE_MEMBERS = ['kty', 'crv', 'x', 'y', 'd', 'ext', 'key_ops'] as const;
const PUBLIC_MEMBERS = ['kty', 'crv', 'x', 'y', 'ext', 'key_ops'] as const;
const RECORD_MEMBERS: ReadonlySet<string> = new Set([
  'v', 'privateKey', 'publicKey', 'token', 'deviceId', 'serverUrl', 'label', 'vaultId', 'code', 'ownerPublicKey',
]);

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

function checkToken(token: unknown): string {
  if (typeof token !== 'string' || !TOKEN.test(token)) {
    throw new RecordError('token', '16 to 256 characters, each an ASCII letter, a digit, "_" or "-".');
  }
  return token;
}

function checkMetadata(field: string, value: unknown, limit: number): string {
  if (typeof value !== 'string') throw new RecordError(field, 'must be a string.');
  let count = 0;
  for (const character of value) {
    if (character.codePointAt(0)! < 0x20) throw new RecordError(field, 'control characters are not allowed.');
    count++;
  }
  if (count < 1 || count > limit) throw new RecordError(field, `1 to ${limit} characters (code points).`);
  return value;
}

const LOOPBACK_HOSTS: ReadonlySet<string> = new Set(['localhost', '127.0.0.1', '[::1]']);

function checkServerUrl(value: unknown): string {
  const refuse = (why: string): never => {
    throw new RecordError('serverUrl', why);
  };
  if (typeof value !== 'string' || utf8Length(value) > RECORD_LIMITS.serverUrlBytes) {
    refuse('a string of at most 2048 bytes.');
  }
  const text = value as string;
  const hash = text.indexOf('#');
  if (hash >= 0 && hash !== text.length - 1) refuse('no fragment.');
  const beforeHash = hash >= 0 ? text.slice(0, hash) : text;
  if (/[\u0000-\u001f\u007f]/.test(beforeHash)) refuse('no control characters.');
  const scheme = /^([A-Za-z][A-Za-z0-9+.-]*):\/\//.exec(beforeHash);
  const name = scheme?.[1]?.toLowerCase();
  if (name !== 'https' && name !== 'http') refuse('https, or http to a loopback name.');
  let rest = beforeHash.slice(scheme![0].length);
  const question = rest.indexOf('?');
  if (question >= 0) {
    if (question !== rest.length - 1) refuse('no query.');
    rest = rest.slice(0, -1);
  }
  const slash = rest.indexOf('/');
  const authority = slash >= 0 ? rest.slice(0, slash) : rest;
  if (authority.includes('@')) refuse('no user information.');
  const host = authority.startsWith('[') ? authority.slice(0, authority.indexOf(']') + 1) : authority.split(':')[0]!;
  const port = authority.slice(host.length);
  if (host === '' || (port !== '' && !/^:[0-9]*$/.test(port))) refuse('a host name, then optionally ":" and digits.');
  if (name === 'http' && !LOOPBACK_HOSTS.has(host)) refuse('http only to localhost, 127.0.0.1 or [::1]; otherwise https.');
  return text;
}

/** Copies the members the host accepts for this kind of key; refuses anything it would refuse. */
function checkKey(field: string, jwk: unknown, kind: 'agentPrivate' | 'agentPublic' | 'owner'): P256PublicJwk {
  if (!isPlainObject(jwk)) throw new RecordError(field, 'must be a JWK object.');
  const key = jwk;
  if (key.kty !== 'EC' || key.crv !== 'P-256') throw new RecordError(field, 'must be an EC key on P-256.');
  const allowed: readonly string[] = kind === 'agentPrivate' ? PRIVATE_MEMBERS : PUBLIC_MEMBERS;
  for (const name of Object.keys(key)) {
    if (!allowed.includes(name)) throw new RecordError(field, `the member "${name}" is not accepted.`);
  }
  for (const name of kind === 'agentPrivate' ? ['x', 'y', 'd'] : ['x', 'y']) {
    if (typeof key[name] !== 'string' || !FIELD.test(key[name] as string)) {
      throw new RecordError(field, `"${name}" must be 32 bytes as 43 characters of unpadded base64url.`);
    }
  }
  if (key.ext !== undefined && typeof key.ext !== 'boolean') throw new RecordError(field, '"ext" must be a boolean.');
  const ops = kind === 'owner' ? OWNER_OPS : AGENT_OPS;
  if (key.key_ops !== undefined) {
    if (!Array.isArray(key.key_ops) || !key.key_ops.every((op) => typeof op === 'string' && ops.has(op))) {
      throw new RecordError(
        field,
        kind === 'owner'
          ? '"key_ops" may only hold "verify" (an ECDSA verification key).'
          : '"key_ops" may only hold "deriveBits" and "deriveKey" (agent keys are ECDH keys, not ECDSA).',
      );
    }
  }
  const copy: Record<string, unknown> = {};
  for (const name of allowed) if (key[name] !== undefined) copy[name] = key[name];
  return copy as unknown as P256PublicJwk;
}

function subtle(): SubtleCrypto {
  const crypto = (globalThis as { crypto?: Crypto }).crypto;
  if (!crypto?.subtle) throw new Error('WebCrypto (crypto.subtle) is not available.');
  return crypto.subtle;
}

function isCryptoKey(value: unknown): value is CryptoKey {
  return typeof value === 'object' && value !== null && 'algorithm' in value && 'type' in value && 'extractable' in value;
}

async function agentKeys(keyPair: CryptoKeyPair | undefined): Promise<[AgentPrivateJwk, AgentPublicJwk]> {
  const pair =
    keyPair ??
    (await subtle().generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits', 'deriveKey']));
  const algorithm = pair.privateKey.algorithm as EcKeyAlgorithm;
  if (algorithm.name !== 'ECDH' || algorithm.namedCurve !== 'P-256') {
    throw new RecordError('keyPair', 'agent keys are ECDH P-256 keys (an ECDSA key is refused by the host).');
  }
  if (!pair.privateKey.extractable) throw new RecordError('keyPair', 'the private key must be extractable.');
  const privateJwk = checkKey('privateKey', await subtle().exportKey('jwk', pair.privateKey), 'agentPrivate');
  const publicJwk = checkKey('publicKey', await subtle().exportKey('jwk', pair.publicKey), 'agentPublic');
  if (privateJwk.x !== publicJwk.x || privateJwk.y !== publicJwk.y) {
    throw new RecordError('keyPair', 'the public key is not the private key\'s own.');
  }
  return [privateJwk as AgentPrivateJwk, publicJwk as AgentPublicJwk];
}

async function ownerKey(key: CryptoKey | JsonWebKey): Promise<OwnerPublicJwk> {
  let jwk: unknown = key;
  if (isCryptoKey(key)) {
    if (key.type !== 'public') throw new RecordError('ownerPublicKey', 'must be a public key.');
    jwk = await subtle().exportKey('jwk', key);
  }
  return checkKey('ownerPublicKey', jwk, 'owner') as OwnerPublicJwk;
}

/**
 * Builds an agent connection record and returns its text, ready for
 * NativeHost.save. A new extractable ECDH P-256 key pair is generated unless
 * `fields.keyPair` is given. Throws a RecordError for any field the host
 * would refuse.
 */
export async function buildRecord(fields: RecordFields): Promise<string> {
  const token = checkToken(fields.token);
  const deviceId = checkMetadata('deviceId', fields.deviceId, RECORD_LIMITS.deviceId);
  const serverUrl = checkServerUrl(fields.serverUrl);
  const label = checkMetadata('label', fields.label, RECORD_LIMITS.label);
  const [privateKey, publicKey] = await agentKeys(fields.keyPair);
  // Members in a fixed order; optional ones only when given (never null).
  const record: AgentRecord = { v: 1, privateKey, publicKey, token, deviceId, serverUrl, label };
  if (fields.vaultId !== undefined) record.vaultId = checkMetadata('vaultId', fields.vaultId, RECORD_LIMITS.vaultId);
  if (fields.code !== undefined) record.code = checkMetadata('code', fields.code, RECORD_LIMITS.code);
  if (fields.ownerPublicKey !== undefined) record.ownerPublicKey = await ownerKey(fields.ownerPublicKey);
  // The field limits keep the text far below the host's 65536 bytes (under 7 KB at most).
  return JSON.stringify(record);
}

/**
 * The typed fields of a record text (as load returns it). Checks the shape
 * only (members and their JSON types): the host checked the rules when the
 * record was saved and again when it was loaded. Throws a RecordError when
 * the text is not an agent connection record.
 */
export function parseRecord(text: string): AgentRecord {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new RecordError('record', 'not a JSON text.');
  }
  if (!isPlainObject(value)) throw new RecordError('record', 'not a JSON object.');
  if (value.v !== 1) throw new RecordError('v', 'only version 1 records exist.');
  for (const name of Object.keys(value)) {
    if (!RECORD_MEMBERS.has(name)) throw new RecordError(name, 'not a record member.');
  }
  const string = (name: string): string => {
    if (typeof value[name] !== 'string') throw new RecordError(name, 'must be a string.');
    return value[name] as string;
  };
  const key = (name: string, fields: readonly string[]) => {
    const jwk = value[name];
    if (!isPlainObject(jwk) || fields.some((field) => typeof jwk[field] !== 'string')) {
      throw new RecordError(name, `must be a JWK with string ${fields.join(', ')}.`);
    }
    return jwk;
  };
  const record: AgentRecord = {
    v: 1,
    privateKey: key('privateKey', ['kty', 'crv', 'x', 'y', 'd']) as unknown as AgentPrivateJwk,
    publicKey: key('publicKey', ['kty', 'crv', 'x', 'y']) as unknown as AgentPublicJwk,
    token: string('token'),
    deviceId: string('deviceId'),
    serverUrl: string('serverUrl'),
    label: string('label'),
  };
  if ('vaultId' in value) record.vaultId = string('vaultId');
  if ('code' in value) record.code = string('code');
  if ('ownerPublicKey' in value) {
    record.ownerPublicKey = key('ownerPublicKey', ['kty', 'crv', 'x', 'y']) as unknown as OwnerPublicJwk;
  }
  return record;
}

/** The record's agent key pair as ECDH CryptoKeys (private key not extractable). */
export async function importAgentKeys(record: AgentRecord): Promise<CryptoKeyPair> {
  const algorithm = { name: 'ECDH', namedCurve: 'P-256' };
  const usages = (record.privateKey.key_ops?.length ? record.privateKey.key_ops : ['deriveBits']) as KeyUsage[];
  const privateKey = await subtle().importKey('jwk', { ...record.privateKey, ext: false }, algorithm, false, usages);
  const publicKey = await subtle().importKey('jwk', { ...record.publicKey, key_ops: [] }, algorithm, true, []);
  return { privateKey, publicKey };
}

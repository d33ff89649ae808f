// The agent connection record: building one with a fresh agent key pair,
// reading a loaded one back into typed fields, and importing its keys.
//
// The host stores the text it is given byte for byte and refuses anything
// outside its rules (docs/protocol.md, "The record"). buildRecord runs the
// same rules (record_rules.ts) before it returns, so a mistake shows as a
// RecordError that names the field, not as a host error after a round trip.
// It is stricter than the host in two ways, both about keys handed in as
// CryptoKeys or JWKs: the key pair must be an extractable ECDH P-256 pair,
// and the owner key an ECDSA P-256 public key (an ECDH public key exports
// an empty "key_ops", which the host would take).

import { ArgumentTypeError, RecordError } from './errors.js';
import { checkJwk, RECORD_MEMBERS, recordError, subtle, validateRecord } from './record_rules.js';
import type { AgentPrivateJwk, AgentPublicJwk, AgentRecord, OwnerPublicJwk, RecordFields } from './types.js';

/** What buildRecord takes; anything else is refused, so a misspelt field is never dropped silently. */
const FIELDS: readonly string[] = ['token', 'deviceId', 'serverUrl', 'label', 'vaultId', 'code', 'ownerPublicKey', 'keyPair'];

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isCryptoKey(value: unknown): value is CryptoKey {
  return typeof value === 'object' && value !== null && 'algorithm' in value && 'type' in value && 'extractable' in value;
}

/** "ECDSA P-384 public key" and the like. */
function keyDescription(key: CryptoKey): string {
  const algorithm = key.algorithm as Partial<EcKeyAlgorithm>;
  return [algorithm.name, algorithm.namedCurve, key.type, 'key'].filter(Boolean).join(' ');
}

function isP256(key: CryptoKey, name: string): boolean {
  const algorithm = key.algorithm as Partial<EcKeyAlgorithm>;
  return algorithm.name === name && algorithm.namedCurve === 'P-256';
}

async function agentKeys(keyPair: CryptoKeyPair | undefined): Promise<[AgentPrivateJwk, AgentPublicJwk]> {
  const pair =
    keyPair ?? (await subtle().generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits', 'deriveKey']));
  if (!isCryptoKey(pair?.privateKey) || !isCryptoKey(pair.publicKey)) {
    throw new RecordError('keyPair', 'must be a CryptoKeyPair (privateKey and publicKey).');
  }
  if (!isP256(pair.privateKey, 'ECDH') || !isP256(pair.publicKey, 'ECDH')) {
    throw new RecordError('keyPair', `agent keys are ECDH P-256 keys; this pair holds an ${keyDescription(pair.privateKey)}.`);
  }
  if (!pair.privateKey.extractable) {
    throw new RecordError('keyPair', 'the private key must be extractable (generateKey with extractable true).');
  }
  const privateJwk = await subtle().exportKey('jwk', pair.privateKey);
  const publicJwk = await subtle().exportKey('jwk', pair.publicKey);
  if (privateJwk.x !== publicJwk.x || privateJwk.y !== publicJwk.y) {
    throw new RecordError('keyPair', "the public key is not the private key's own.");
  }
  return [privateJwk as AgentPrivateJwk, publicJwk as AgentPublicJwk];
}

async function ownerKey(key: CryptoKey | JsonWebKey): Promise<OwnerPublicJwk> {
  if (isCryptoKey(key)) {
    if (key.type !== 'public' || !isP256(key, 'ECDSA')) {
      throw new RecordError(
        'ownerPublicKey',
        `must be an ECDSA P-256 public key (a verification key); this is an ${keyDescription(key)}.`,
      );
    }
    return (await subtle().exportKey('jwk', key)) as OwnerPublicJwk;
  }
  if (isPlainObject(key) && Array.isArray(key.key_ops) && key.key_ops.length === 0) {
    throw new RecordError(
      'ownerPublicKey',
      'must be an ECDSA verification key: "key_ops" is empty, as an ECDH public key exports it; ' +
        'an ECDSA public key exports ["verify"].',
    );
  }
  return key as OwnerPublicJwk;
}

/**
 * Builds an agent connection record and returns its text, ready for
 * NativeHost.save. A new extractable ECDH P-256 key pair is generated unless
 * `fields.keyPair` is given. Throws a RecordError naming the field for
 * anything the host would refuse, for a key pair or owner key of the wrong
 * algorithm or curve, and for a field it does not take.
 */
export async function buildRecord(fields: RecordFields): Promise<string> {
  if (!isPlainObject(fields)) throw new ArgumentTypeError('buildRecord takes an object of record fields.');
  for (const name of Object.keys(fields)) {
    if (!FIELDS.includes(name)) {
      const why = RECORD_MEMBERS.has(name) ? 'buildRecord writes it itself' : 'not a field of the record';
      throw new RecordError(name, `${why}; buildRecord takes ${FIELDS.join(', ')}.`);
    }
  }
  const [privateKey, publicKey] = await agentKeys(fields.keyPair);
  // Members in a fixed order; optional ones only when given (never null).
  const record: Record<string, unknown> = {
    v: 1,
    privateKey,
    publicKey,
    token: fields.token,
    deviceId: fields.deviceId,
    serverUrl: fields.serverUrl,
    label: fields.label,
  };
  if (fields.vaultId !== undefined) record.vaultId = fields.vaultId;
  if (fields.code !== undefined) record.code = fields.code;
  if (fields.ownerPublicKey !== undefined) record.ownerPublicKey = await ownerKey(fields.ownerPublicKey);
  let text: string;
  try {
    text = JSON.stringify(record);
  } catch (error) {
    throw new RecordError('record', `a field cannot be written as JSON: ${error instanceof Error ? error.message : String(error)}`);
  }
  await validateRecord(text);
  // The member limits keep the text far below the host's 65536 bytes (under 7 KB at most).
  return text;
}

/**
 * The typed fields of a record text (as load returns it). Checks the shape
 * only (members and their JSON types): the host checked the rules when the
 * record was saved and again when it was loaded; validateRecord checks them
 * all. Throws a RecordError when the text is not an agent connection
 * record.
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

/**
 * The record's agent key pair as ECDH CryptoKeys (private key not
 * extractable). Throws a RecordError naming the key and the rule it breaks
 * (the host's key rules), or WebCrypto's reason when it refuses a key
 * anyway.
 */
export async function importAgentKeys(record: AgentRecord): Promise<CryptoKeyPair> {
  if (!isPlainObject(record)) throw new ArgumentTypeError('importAgentKeys takes a record (see parseRecord).');
  for (const [field, kind] of [
    ['privateKey', 'agentPrivate'],
    ['publicKey', 'agentPublic'],
  ] as const) {
    const problem = await checkJwk(field, record[field] as never, kind);
    if (problem) throw recordError(problem);
  }
  if (record.privateKey.x !== record.publicKey.x || record.privateKey.y !== record.publicKey.y) {
    throw recordError({ field: 'publicKey', detail: '"x" and "y" must be those of privateKey.', host: 'keysDoNotMatch' });
  }
  const algorithm = { name: 'ECDH', namedCurve: 'P-256' };
  const usages = (record.privateKey.key_ops?.length ? record.privateKey.key_ops : ['deriveBits']) as KeyUsage[];
  const imported = async (field: string, run: () => Promise<CryptoKey>) => {
    try {
      return await run();
    } catch (error) {
      throw new RecordError(field, `WebCrypto refused the key: ${error instanceof Error ? error.message || error.name : String(error)}`);
    }
  };
  const privateKey = await imported('privateKey', () =>
    subtle().importKey('jwk', { ...record.privateKey, ext: false }, algorithm, false, usages),
  );
  const publicKey = await imported('publicKey', () =>
    subtle().importKey('jwk', { ...record.publicKey, key_ops: [] }, algorithm, true, []),
  );
  return { privateKey, publicKey };
}

// One table of record texts and the host's answer to a save of each (null:
// accepted), built from fresh keys. The client's unit tests check
// validateRecord against the answers written here; the real-browser tests
// send every text to the real host as well and require the same decision
// from both.

import { buildRecord } from '../dist/index.js';

const M = {
  json: 'A valid UTF-8 JSON message is required.',
  duplicate: 'Duplicate JSON properties are not accepted.',
  tooLarge: 'The agent record exceeds 64 KiB.',
  version: 'Only a version 1 agent connection record can be stored.',
  incomplete: 'The agent connection record is incomplete.',
  extra: 'Owner secrets and credential entries cannot be stored in the native host.',
  notP256: 'The agent key must be a P-256 JWK.',
  keyMember: 'Only public owner verification keys and agent keys are accepted.',
  material: 'The agent key contains invalid key material.',
  metadataKey: 'The agent key metadata is invalid.',
  usage: 'The agent key usage is invalid.',
  coordinates: 'The agent key coordinates are invalid.',
  scalar: 'The agent private key does not match its public coordinates.',
  pair: 'The agent public and private keys do not match.',
  token: 'A valid agent authorization token is required.',
  metadata: 'The agent connection metadata is invalid.',
  address: 'The service address is invalid.',
  scheme: 'The service address must be HTTPS or local loopback HTTP.',
};

/** The code the host answers with for a message. */
export function codeOf(message) {
  return message === M.json || message === M.duplicate ? 'INVALID_MESSAGE' : 'INVALID_VALUE';
}

const b64url = (bytes) => Buffer.from(bytes).toString('base64url');
const hex32 = (hex) => b64url(Buffer.from(hex, 'hex'));
// The field prime p and the group order n of P-256, as key fields.
const P = hex32('ffffffff00000001000000000000000000000000ffffffffffffffffffffffff');
const N = hex32('ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551');
const ZERO = hex32('00'.repeat(32));

/** [{ name, text, message }], message null when the host accepts the text. */
export async function recordCases() {
  const owner = await crypto.subtle.generateKey({ name: 'ECDSA', namedCurve: 'P-256' }, true, ['sign', 'verify']);
  const fields = { token: 'tok_0123456789abcdef', deviceId: 'device-1', serverUrl: 'https://agents.example.com/v1', label: 'Work laptop' };
  const full = await buildRecord({ ...fields, vaultId: 'vault-7', code: '4821', ownerPublicKey: owner.publicKey });
  const base = JSON.parse(full);
  const other = JSON.parse(await buildRecord(fields));
  const minimal = JSON.stringify({ ...base, vaultId: undefined, code: undefined, ownerPublicKey: undefined });

  const cases = [];
  const text = (name, value, message) => cases.push({ name, text: value, message });
  /** The base record with members changed (undefined removes one). */
  const record = (name, change, message) => text(name, JSON.stringify({ ...base, ...change }), message);
  const key = (member, change) => ({ [member]: { ...base[member], ...change } });
  const address = (name, serverUrl, message) => record(`serverUrl: ${name}`, { serverUrl }, message);

  text('a full record', full, null);
  text('the required members only', minimal, null);
  text('padded with white space to exactly 65536 bytes', full + ' '.repeat(65536 - full.length), null);
  text('padded to 65537 bytes', full + ' '.repeat(65537 - full.length), M.tooLarge);
  text('a lone surrogate in a member (the host sees U+FFFD)', full.replace('Work laptop', 'Work\ud800laptop'), null);
  text('a lone surrogate outside any string', `${full}\udc00`, M.json);
  text('an escaped lone surrogate in a member', full.replace('"label":"Work laptop"', '"label":"\\ud800x"'), null);
  text('a byte order mark first', `\ufeff${full}`, M.json);
  text('a trailing comma', full.replace(/}$/, ',}'), M.json);
  text('a raw line feed in a string', full.replace('Work laptop', 'Work\nlaptop'), M.json);
  text('an escaped NUL in the label', full.replace('Work laptop', 'Work\\u0000laptop'), M.metadata);
  text('a member repeated through an escape', full.replace('"token"', '"\\u0074oken":"x","token"'), M.duplicate);
  text('a repeat after a bad value still reports the repeat first', '{"v":1,"v":x}', M.duplicate);
  text('32 levels of nesting below the record', `${full.slice(0, -1)},"deep":${'['.repeat(32)}${']'.repeat(32)}}`, M.extra);
  text('33 levels of nesting below the record', `${full.slice(0, -1)},"deep":${'['.repeat(33)}${']'.repeat(33)}}`, M.json);
  text('an array', '[1]', M.version);
  text('null', 'null', M.version);
  text('an empty text', '', M.json);
  text('v written 1.0', full.replace('{"v":1,', '{"v":1.0,'), M.version);
  record('v as a string', { v: '1' }, M.version);
  record('v 2', { v: 2 }, M.version);
  record('no label', { label: undefined }, M.incomplete);
  record('a member "Token" besides token', { Token: 'x' }, M.extra);
  record('a private key on another curve', key('privateKey', { crv: 'P-384' }), M.notP256);
  record('an RSA private key', key('privateKey', { kty: 'RSA' }), M.notP256);
  record('a private key with "alg"', key('privateKey', { alg: 'ECDH-ES' }), M.keyMember);
  record('a public key with "d"', key('publicKey', { d: base.privateKey.d }), M.keyMember);
  record('x with padding', key('privateKey', { x: `${base.privateKey.x.slice(0, 42)}=` }), M.material);
  record('d of 44 characters', key('privateKey', { d: `${base.privateKey.d}A` }), M.material);
  record('d with spare bits set', key('privateKey', { d: `${base.privateKey.d.slice(0, 42)}B` }), M.material);
  record('ext as a string', key('publicKey', { ext: 'true' }), M.metadataKey);
  record('an ECDSA private key ("sign")', key('privateKey', { key_ops: ['sign'] }), M.usage);
  record('key_ops not an array', key('privateKey', { key_ops: 'deriveBits' }), M.usage);
  record('x not below p', key('privateKey', { x: P }), M.coordinates);
  record('a point off the curve', { ...key('privateKey', { y: other.privateKey.y }), ...key('publicKey', { y: other.privateKey.y }) }, M.coordinates);
  record("another key's scalar", key('privateKey', { d: other.privateKey.d }), M.scalar);
  record('d zero', key('privateKey', { d: ZERO }), M.scalar);
  record('d equal to n', key('privateKey', { d: N }), M.scalar);
  record("another key's public key", { publicKey: other.publicKey }, M.pair);
  record('a null owner key', { ownerPublicKey: null }, M.notP256);
  record('an owner key with "d"', key('ownerPublicKey', { d: base.privateKey.d }), M.keyMember);
  record('an owner key for derivation', key('ownerPublicKey', { key_ops: ['deriveBits'] }), M.usage);
  record('an owner key with empty key_ops (the host takes it)', key('ownerPublicKey', { key_ops: [] }), null);
  record('a token of 15', { token: 'a'.repeat(15) }, M.token);
  record('a token of 256', { token: 'Z'.repeat(256) }, null);
  record('a token of 257', { token: 'Z'.repeat(257) }, M.token);
  record('a token with "="', { token: 'abcdefghijklmnop=' }, M.token);
  record('a token as a number', { token: 1234567890123456 }, M.token);
  record('a label of 120 two-byte characters', { label: 'é'.repeat(120) }, null);
  record('a label of 121', { label: 'a'.repeat(121) }, M.metadata);
  record('a label with a tab', { label: 'a\tb' }, M.metadata);
  record('a label with U+007F', { label: 'a\u007f' }, null);
  record('a device id of 128 emoji', { deviceId: '😀'.repeat(128) }, null);
  record('a null vault id', { vaultId: null }, M.metadata);
  record('an empty code', { code: '' }, M.metadata);
  record('a code of 32', { code: 'c'.repeat(32) }, null);
  record('a code of 33', { code: 'c'.repeat(33) }, M.metadata);
  address('http to localhost with a port', 'http://localhost:8080/api', null);
  address('http to [::1]', 'http://[::1]/', null);
  address('http to 127.0.0.1 with an empty port', 'http://127.0.0.1:/', null);
  address('HTTPS in capitals, trailing ? and #', 'HTTPS://example.com/a?#', null);
  address('an IPv6 literal with a zone', 'https://[fe80::1%25eth0]/', null);
  address('an escaped non-ASCII host', 'https://ex%C3%A9mple.com/', null);
  address('http to another host', 'http://example.com/', M.scheme);
  address('http to LOCALHOST', 'http://LOCALHOST/', M.scheme);
  address('http to a mapped loopback address', 'http://[::ffff:127.0.0.1]/', M.scheme);
  address('user information', 'https://@example.com/', M.scheme);
  address('a query', 'https://example.com/?a=1', M.scheme);
  address('a fragment', 'https://example.com/#x', M.scheme);
  address('no authority', 'https:example.com', M.scheme);
  address('no scheme', 'example.com', M.scheme);
  address('an escaped ASCII letter in the host', 'https://ex%41mple.com/', M.scheme);
  address('a bad escape in the path', 'https://example.com/%zz', M.scheme);
  address('two "::" in an IPv6 literal', 'https://[1::2::3]/', M.scheme);
  address('a port with a letter', 'https://example.com:80x/', M.scheme);
  address('2049 bytes', `https://example.com/${'a'.repeat(2029)}`, M.address);
  address('a number', 443, M.address);
  return cases;
}

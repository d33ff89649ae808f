// The record builder and parser, and the slot helpers. Node 20 has WebCrypto.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import {
  AGENT_SLOT,
  buildRecord,
  checkSlot,
  importAgentKeys,
  isSlot,
  parseRecord,
  profileSlot,
  RecordError,
} from '../dist/index.js';

const FIELDS = {
  token: 'tok_0123456789abcdef',
  deviceId: 'device-1',
  serverUrl: 'https://agents.example.com/v1',
  label: 'Work laptop',
};
const B64URL_32 = /^[A-Za-z0-9_-]{42}[AEIMQUYcgkosw048]$/;

describe('buildRecord', () => {
  it('writes a version 1 record with an ECDH key pair in the form the host accepts', async () => {
    const text = await buildRecord(FIELDS);
    assert.ok(text.startsWith('{"v":1,'), text.slice(0, 20));
    const record = JSON.parse(text);
    assert.deepEqual(Object.keys(record), ['v', 'privateKey', 'publicKey', 'token', 'deviceId', 'serverUrl', 'label']);
    const { privateKey, publicKey } = record;
    assert.deepEqual(Object.keys(privateKey).sort(), ['crv', 'd', 'ext', 'key_ops', 'kty', 'x', 'y']);
    assert.deepEqual(Object.keys(publicKey).sort(), ['crv', 'ext', 'key_ops', 'kty', 'x', 'y']);
    for (const key of [privateKey, publicKey]) {
      assert.equal(key.kty, 'EC');
      assert.equal(key.crv, 'P-256');
      assert.match(key.x, B64URL_32);
      assert.match(key.y, B64URL_32);
      for (const op of key.key_ops) assert.ok(['deriveBits', 'deriveKey'].includes(op), op);
    }
    assert.match(privateKey.d, B64URL_32);
    assert.equal(publicKey.x, privateKey.x);
    assert.equal(publicKey.y, privateKey.y);
    // Two builds never share a key.
    assert.notEqual(JSON.parse(await buildRecord(FIELDS)).privateKey.d, privateKey.d);
  });

  it('adds the optional members only when given, and exports an owner CryptoKey for verification', async () => {
    const owner = await crypto.subtle.generateKey({ name: 'ECDSA', namedCurve: 'P-256' }, true, ['sign', 'verify']);
    const record = JSON.parse(
      await buildRecord({ ...FIELDS, vaultId: 'vault-7', code: 'A1B2', ownerPublicKey: owner.publicKey }),
    );
    assert.deepEqual(Object.keys(record).slice(7), ['vaultId', 'code', 'ownerPublicKey']);
    assert.deepEqual(record.ownerPublicKey.key_ops, ['verify']);
    assert.equal(record.ownerPublicKey.d, undefined);
    const plain = JSON.parse(await buildRecord({ ...FIELDS, vaultId: undefined }));
    assert.equal('vaultId' in plain, false);
  });

  it('keeps a given ECDH key pair and refuses an ECDSA one', async () => {
    const ecdh = await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
    const jwk = await crypto.subtle.exportKey('jwk', ecdh.privateKey);
    const record = JSON.parse(await buildRecord({ ...FIELDS, keyPair: ecdh }));
    assert.equal(record.privateKey.d, jwk.d);
    assert.deepEqual(record.privateKey.key_ops, ['deriveBits']);

    // An ECDSA key exported as it comes has key_ops ["sign"]: the host refuses it.
    const ecdsa = await crypto.subtle.generateKey({ name: 'ECDSA', namedCurve: 'P-256' }, true, ['sign', 'verify']);
    await assert.rejects(buildRecord({ ...FIELDS, keyPair: ecdsa }), (error) => error instanceof RecordError && error.field === 'keyPair');
    const locked = await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveBits']);
    await assert.rejects(buildRecord({ ...FIELDS, keyPair: locked }), RecordError);
  });

  // name, fields changed, the field the error names (null: accepted)
  const cases = [
    { name: 'token of 16', change: { token: 'a'.repeat(16) }, field: null },
    { name: 'token of 256', change: { token: 'Z'.repeat(256) }, field: null },
    { name: 'token of 15', change: { token: 'a'.repeat(15) }, field: 'token' },
    { name: 'token of 257', change: { token: 'a'.repeat(257) }, field: 'token' },
    { name: 'token with "="', change: { token: 'abcdefghijklmnop=' }, field: 'token' },
    { name: 'label of 120 two-byte characters', change: { label: 'é'.repeat(120) }, field: null },
    { name: 'label of 121', change: { label: 'a'.repeat(121) }, field: 'label' },
    { name: 'label with U+007F', change: { label: 'a\u007f' }, field: null },
    { name: 'label with a tab', change: { label: 'a\tb' }, field: 'label' },
    { name: 'empty device id', change: { deviceId: '' }, field: 'deviceId' },
    { name: 'device id of 128 astral characters', change: { deviceId: '😀'.repeat(128) }, field: null },
    { name: 'null vault id', change: { vaultId: null }, field: 'vaultId' },
    { name: 'code of 33', change: { code: 'c'.repeat(33) }, field: 'code' },
    { name: 'http to localhost with a port', change: { serverUrl: 'http://localhost:8080/api' }, field: null },
    { name: 'http to [::1]', change: { serverUrl: 'http://[::1]/' }, field: null },
    { name: 'HTTPS in capitals, trailing ? and #', change: { serverUrl: 'HTTPS://example.com/a?#' }, field: null },
    { name: 'http to another host', change: { serverUrl: 'http://example.com/' }, field: 'serverUrl' },
    { name: 'http to LOCALHOST', change: { serverUrl: 'http://LOCALHOST/' }, field: 'serverUrl' },
    { name: 'user information', change: { serverUrl: 'https://@example.com/' }, field: 'serverUrl' },
    { name: 'a query', change: { serverUrl: 'https://example.com/?a=1' }, field: 'serverUrl' },
    { name: 'a fragment', change: { serverUrl: 'https://example.com/#x' }, field: 'serverUrl' },
    { name: 'no scheme', change: { serverUrl: 'example.com' }, field: 'serverUrl' },
    { name: 'address of 2049 bytes', change: { serverUrl: 'https://example.com/' + 'a'.repeat(2029) }, field: 'serverUrl' },
    { name: 'owner key with "d"', change: { ownerPublicKey: { kty: 'EC', crv: 'P-256', x: 'A'.repeat(43), y: 'A'.repeat(43), d: 'A'.repeat(43) } }, field: 'ownerPublicKey' },
    { name: 'owner key for derivation', change: { ownerPublicKey: { kty: 'EC', crv: 'P-256', x: 'A'.repeat(43), y: 'A'.repeat(43), key_ops: ['deriveBits'] } }, field: 'ownerPublicKey' },
    { name: 'owner key with padding', change: { ownerPublicKey: { kty: 'EC', crv: 'P-256', x: 'A'.repeat(42) + '=', y: 'A'.repeat(43) } }, field: 'ownerPublicKey' },
  ];
  for (const c of cases) {
    it(`fields: ${c.name}`, async () => {
      const built = buildRecord({ ...FIELDS, ...c.change });
      if (c.field === null) {
        assert.equal(typeof (await built), 'string');
      } else {
        await assert.rejects(built, (error) => {
          assert.ok(error instanceof RecordError, String(error));
          assert.equal(error.field, c.field);
          return true;
        });
      }
    });
  }
});

describe('parseRecord', () => {
  it('reads back what buildRecord wrote', async () => {
    const text = await buildRecord({ ...FIELDS, code: 'X' });
    const record = parseRecord(text);
    assert.deepEqual(record, JSON.parse(text));
    assert.equal(record.v, 1);
    assert.equal(record.code, 'X');
  });

  it('refuses texts that are not agent records', () => {
    const base = JSON.parse(JSON.stringify({ v: 1, privateKey: { kty: 'EC', crv: 'P-256', x: 'x', y: 'y', d: 'd' }, publicKey: { kty: 'EC', crv: 'P-256', x: 'x', y: 'y' }, token: 't', deviceId: 'd', serverUrl: 's', label: 'l' }));
    assert.equal(parseRecord(JSON.stringify(base)).label, 'l', 'the shape alone is checked');
    const bad = [
      '', '[]', 'null', '{"v":2}',
      JSON.stringify({ ...base, v: '1' }),
      JSON.stringify({ ...base, extra: 1 }),
      JSON.stringify({ ...base, label: null }),
      JSON.stringify({ ...base, privateKey: { ...base.privateKey, d: undefined } }),
      JSON.stringify({ ...base, ownerPublicKey: null }),
    ];
    for (const text of bad) {
      assert.throws(() => parseRecord(text), RecordError, text);
    }
  });

  it('gives usable keys: the agent key pair derives the same secret as its peer', async () => {
    const record = parseRecord(await buildRecord(FIELDS));
    const agent = await importAgentKeys(record);
    const peer = await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveBits']);
    const ours = await crypto.subtle.deriveBits({ name: 'ECDH', public: peer.publicKey }, agent.privateKey, 256);
    const theirs = await crypto.subtle.deriveBits({ name: 'ECDH', public: agent.publicKey }, peer.privateKey, 256);
    assert.deepEqual(new Uint8Array(ours), new Uint8Array(theirs));
  });
});

describe('slots', () => {
  it('accept "agent" and "agent-" with 32 lower-case hex digits only', () => {
    const id = '0123456789abcdef0123456789abcdef';
    assert.equal(AGENT_SLOT, 'agent');
    assert.equal(profileSlot(id), `agent-${id}`);
    assert.ok(isSlot(AGENT_SLOT) && isSlot(`agent-${id}`));
    assert.equal(checkSlot(`agent-${id}`), `agent-${id}`);
    for (const bad of [id.toUpperCase(), id.slice(1), `${id}0`, ` ${id}`, `${id}\n`, '', 'g'.repeat(32)]) {
      assert.throws(() => profileSlot(bad), RangeError, JSON.stringify(bad));
    }
    for (const bad of ['Agent', 'agent-', `agent-${id}0`, 'agent\n', 'agents', 42]) {
      assert.equal(isSlot(bad), false, JSON.stringify(bad));
      assert.throws(() => checkSlot(bad), RangeError);
    }
  });
});

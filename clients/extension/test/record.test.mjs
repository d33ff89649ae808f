// The record rules (validateRecord), the builder and parser, key import
// and the slot helpers. Node 20 has WebCrypto.

import assert from 'node:assert/strict';
import { createECDH } from 'node:crypto';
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
  validateRecord,
} from '../dist/index.js';
import { codeOf, recordCases } from './record_cases.mjs';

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

  it('keeps a given ECDH key pair', async () => {
    const ecdh = await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
    const jwk = await crypto.subtle.exportKey('jwk', ecdh.privateKey);
    const record = JSON.parse(await buildRecord({ ...FIELDS, keyPair: ecdh }));
    assert.equal(record.privateKey.d, jwk.d);
    assert.deepEqual(record.privateKey.key_ops, ['deriveBits']);
  });

  // Keys of the wrong algorithm or curve, named in the message as they are.
  const generate = (name, namedCurve, extractable = true) =>
    crypto.subtle.generateKey({ name, namedCurve }, extractable, name === 'ECDH' ? ['deriveBits'] : ['sign', 'verify']);
  const wrongKeys = [
    { name: 'an ECDSA key pair', change: async () => ({ keyPair: await generate('ECDSA', 'P-256') }), field: 'keyPair', says: 'ECDSA P-256 private key' },
    { name: 'a P-384 key pair', change: async () => ({ keyPair: await generate('ECDH', 'P-384') }), field: 'keyPair', says: 'ECDH P-384 private key' },
    { name: 'a key pair that cannot be exported', change: async () => ({ keyPair: await generate('ECDH', 'P-256', false) }), field: 'keyPair', says: 'extractable' },
    { name: 'an ECDH owner key', change: async () => ({ ownerPublicKey: (await generate('ECDH', 'P-256')).publicKey }), field: 'ownerPublicKey', says: 'this is an ECDH P-256 public key' },
    { name: 'a P-384 owner key', change: async () => ({ ownerPublicKey: (await generate('ECDSA', 'P-384')).publicKey }), field: 'ownerPublicKey', says: 'this is an ECDSA P-384 public key' },
    { name: 'an owner private key', change: async () => ({ ownerPublicKey: (await generate('ECDSA', 'P-256')).privateKey }), field: 'ownerPublicKey', says: 'private key' },
    { name: 'an ECDH owner key as a JWK', change: async () => ({ ownerPublicKey: await crypto.subtle.exportKey('jwk', (await generate('ECDH', 'P-256')).publicKey) }), field: 'ownerPublicKey', says: '"key_ops" is empty' },
  ];
  for (const c of wrongKeys) {
    it(`refuses ${c.name}, naming what it is`, async () => {
      await assert.rejects(buildRecord({ ...FIELDS, ...(await c.change()) }), (error) => {
        assert.ok(error instanceof RecordError, String(error));
        assert.equal(error.field, c.field);
        assert.ok(error.message.includes(c.says), error.message);
        return true;
      });
    });
  }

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

  // Fields buildRecord does not take are refused, never dropped.
  const unknownFields = [
    { name: 'a misspelt field', change: { lable: 'x' }, field: 'lable', says: 'not a field of the record' },
    { name: 'a member it writes itself', change: { v: 2 }, field: 'v', says: 'buildRecord writes it itself' },
    { name: 'a key it makes itself', change: { privateKey: {} }, field: 'privateKey', says: 'buildRecord writes it itself' },
    { name: 'an undefined unknown field', change: { owner: undefined }, field: 'owner', says: 'not a field of the record' },
  ];
  for (const c of unknownFields) {
    it(`refuses ${c.name}, naming it`, async () => {
      await assert.rejects(buildRecord({ ...FIELDS, ...c.change }), (error) => {
        assert.ok(error instanceof RecordError, String(error));
        assert.deepEqual([error.field, error.kind, error.outcome, error.code], [c.field, 'record', 'not-sent', undefined]);
        assert.ok(error.detail.includes(c.says), error.detail);
        return true;
      });
    });
  }
});

describe('validateRecord', () => {
  it('gives the host\'s decision, code and message for every case of the shared table', async () => {
    for (const c of await recordCases()) {
      let got = null;
      try {
        await validateRecord(c.text);
      } catch (error) {
        assert.ok(error instanceof RecordError, `${c.name}: ${error}`);
        got = error;
      }
      assert.equal(got?.hostMessage ?? null, c.message, `${c.name}: ${got?.message}`);
      if (got) {
        assert.equal(got.code, codeOf(c.message), c.name);
        assert.ok(got.field && got.detail && got.message === `${got.field}: ${got.detail}`, c.name);
      }
    }
  });

  it('names the member at fault and never repeats a secret', async () => {
    const text = await buildRecord(FIELDS);
    const record = JSON.parse(text);
    const cases = [
      { change: { privateKey: { ...record.privateKey, d: `${record.privateKey.d}x` } }, field: 'privateKey', secret: record.privateKey.d },
      { change: { token: `${'s3cr3t'.repeat(3)}=` }, field: 'token', secret: 's3cr3t' },
      { change: { label: undefined }, field: 'label', secret: null },
      { change: { extra: 1 }, field: 'extra', secret: null },
      { change: { serverUrl: 'http://example.com' }, field: 'serverUrl', secret: null },
    ];
    for (const c of cases) {
      await assert.rejects(validateRecord(JSON.stringify({ ...record, ...c.change })), (error) => {
        assert.ok(error instanceof RecordError, String(error));
        assert.equal(error.field, c.field, error.message);
        if (c.secret) assert.ok(!error.message.includes(c.secret), error.message);
        return true;
      });
    }
    // Not a text, on purpose.
    await assert.rejects(validateRecord(/** @type {any} */ (42)), (error) => error instanceof RecordError && error.hostMessage === 'The agent record must be a JSON string.');
    assert.deepEqual(await validateRecord(text), record);
  });
});

describe('the private key check where WebCrypto takes no PKCS #8 key without its public key (Firefox)', () => {
  // Firefox's NSS imports such a key (or refuses it) but cannot export its point, and its JWK
  // import takes any d with any (x, y) and signs with d alone: here d's own point replaces the
  // one given (Node's import would refuse a mismatch itself).
  const pointOf = (d) => {
    const ecdh = createECDH('prime256v1');
    ecdh.setPrivateKey(Buffer.from(d, 'base64url'));
    const point = ecdh.getPublicKey();
    return { x: point.subarray(1, 33).toString('base64url'), y: point.subarray(33).toString('base64url') };
  };
  const firefoxLike = /** @type {SubtleCrypto} */ (
    /** @type {unknown} */ ({
      importKey: (format, data, algorithm, extractable, usages) =>
        crypto.subtle.importKey(format, format === 'jwk' && data.d ? { ...data, ...pointOf(data.d) } : data, algorithm, extractable, usages),
      exportKey: () => Promise.reject(new Error('The operation failed for an operation-specific reason')),
      sign: (algorithm, key, data) => crypto.subtle.sign(algorithm, key, data),
      verify: (algorithm, key, signature, data) => crypto.subtle.verify(algorithm, key, signature, data),
    })
  );
  const P = 2n ** 256n - 2n ** 224n + 2n ** 192n + 2n ** 96n - 1n;
  const negated = (y) => Buffer.from((P - BigInt(`0x${Buffer.from(y, 'base64url').toString('hex')}`)).toString(16).padStart(64, '0'), 'hex').toString('base64url');

  it('accepts d with its own point, and refuses another point and the negated one', async () => {
    const { privateKeyMatches } = await import('../dist/p256.js');
    const generate = () => crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
    const own = await crypto.subtle.exportKey('jwk', (await generate()).privateKey);
    const other = await crypto.subtle.exportKey('jwk', (await generate()).publicKey);
    // name, x, y, whether d belongs to them
    const cases = [
      { name: 'its own point', x: own.x, y: own.y, matches: true },
      { name: "another key's point", x: other.x, y: other.y, matches: false },
      { name: 'its point negated, (x, p - y)', x: own.x, y: negated(own.y), matches: false },
    ];
    for (const c of cases) {
      assert.equal(await privateKeyMatches(firefoxLike, own.d, c.x, c.y), c.matches, c.name);
      assert.equal(await privateKeyMatches(crypto.subtle, own.d, c.x, c.y), c.matches, `${c.name}, with PKCS #8`);
    }
  });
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

  it('importAgentKeys says which key is refused and why', async () => {
    const record = parseRecord(await buildRecord(FIELDS));
    const other = parseRecord(await buildRecord(FIELDS));
    const cases = [
      { name: 'off the curve', change: { privateKey: { ...record.privateKey, y: other.privateKey.y } }, field: 'privateKey', host: 'The agent key coordinates are invalid.' },
      { name: "another key's scalar", change: { privateKey: { ...record.privateKey, d: other.privateKey.d } }, field: 'privateKey', host: 'The agent private key does not match its public coordinates.' },
      { name: "another key's public key", change: { publicKey: other.publicKey }, field: 'publicKey', host: 'The agent public and private keys do not match.' },
      { name: 'a P-384 public key', change: { publicKey: /** @type {any} */ ({ ...record.publicKey, crv: 'P-384' }) }, field: 'publicKey', host: 'The agent key must be a P-256 JWK.' },
    ];
    for (const c of cases) {
      await assert.rejects(importAgentKeys({ ...record, ...c.change }), (error) => {
        assert.ok(error instanceof RecordError, `${c.name}: ${error}`);
        assert.deepEqual([error.field, error.hostMessage], [c.field, c.host], c.name);
        assert.ok(error.detail.length > 0);
        return true;
      });
    }
  });
});

describe('slots', () => {
  it('accept "agent" and "agent-" with 32 lower-case hex digits only', () => {
    const id = '0123456789abcdef0123456789abcdef';
    assert.equal(AGENT_SLOT, 'agent');
    assert.equal(profileSlot(id), `agent-${id}`);
    assert.ok(isSlot(AGENT_SLOT) && isSlot(`agent-${id}`));
    assert.equal(checkSlot(`agent-${id}`), `agent-${id}`);
    const uuid = crypto.randomUUID();
    assert.equal(profileSlot(uuid), `agent-${uuid.replaceAll('-', '')}`);
    assert.ok(isSlot(profileSlot(uuid)));
    for (const bad of [id.toUpperCase(), id.slice(1), `${id}0`, ` ${id}`, `${id}\n`, '', 'g'.repeat(32), uuid.toUpperCase(), `{${uuid}}`, uuid.slice(1)]) {
      assert.throws(() => profileSlot(bad), RangeError, JSON.stringify(bad));
    }
    for (const bad of ['Agent', 'agent-', `agent-${id}0`, 'agent\n', 'agents', 42]) {
      assert.equal(isSlot(bad), false, JSON.stringify(bad));
      assert.throws(() => checkSlot(bad), RangeError);
    }
  });
});

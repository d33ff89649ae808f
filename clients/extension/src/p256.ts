// The P-256 checks of the key rules: a public point on the curve, and a
// private scalar that belongs to its public point.
//
// The public point is checked here with BigInt arithmetic: it is public
// data, so its timing does not matter. The private scalar never goes
// through BigInt multiplication: after a range check, WebCrypto (the
// browser's constant-time implementation) derives the public point from it,
// which is then compared with the coordinates the key claims; where it
// cannot (Firefox), a signature made with the scalar is verified with them.

const P = 2n ** 256n - 2n ** 224n + 2n ** 192n + 2n ** 96n - 1n;
const N = 0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551n;
const B = 0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604bn;

/** The 32 bytes of a canonical 43-character unpadded base64url field. */
function fieldBytes(text: string): Uint8Array {
  const base64 = text.replaceAll('-', '+').replaceAll('_', '/') + '=';
  return Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
}

function toBigInt(bytes: Uint8Array): bigint {
  let value = 0n;
  for (const byte of bytes) value = (value << 8n) | BigInt(byte);
  return value;
}

function mod(a: bigint): bigint {
  const r = a % P;
  return r < 0n ? r + P : r;
}

/** Both coordinates below p, and y² = x³ - 3x + b (mod p). Arguments are canonical base64url fields. */
export function isValidPublicPoint(xText: string, yText: string): boolean {
  const x = toBigInt(fieldBytes(xText));
  const y = toBigInt(fieldBytes(yText));
  if (x >= P || y >= P) return false;
  return mod(y * y) === mod(x * x * x - 3n * x + B);
}

// PKCS #8 for an EC P-256 private key without its public key:
// SEQUENCE { 0, { id-ecPublicKey, prime256v1 }, OCTET STRING { SEQUENCE { 1, OCTET STRING d } } }.
const PKCS8_PREFIX = Uint8Array.from([
  0x30, 0x41, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a,
  0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x04, 0x27, 0x30, 0x25, 0x02, 0x01, 0x01, 0x04, 0x20,
]);

// What the fallback signs: any fixed text does.
const PROBE_MESSAGE = new TextEncoder().encode('ostrel: d belongs to (x, y)');

/**
 * Whether a signature made with `d` verifies under (x, y): true exactly when
 * d·G == (x, y), without knowing more than either key. For browsers whose
 * WebCrypto cannot give the point of a PKCS #8 key without its public key
 * (Firefox's NSS refuses the import, or cannot export the key), and whose
 * JWK import does not check that d and (x, y) belong together (measured with
 * Firefox ESR 153): the signature is made from d alone.
 */
async function signatureMatches(subtle: SubtleCrypto, dText: string, xText: string, yText: string): Promise<boolean> {
  const ecdsa = { name: 'ECDSA', namedCurve: 'P-256' };
  const privateKey = await subtle.importKey('jwk', { kty: 'EC', crv: 'P-256', d: dText, x: xText, y: yText }, ecdsa, false, ['sign']);
  const publicKey = await subtle.importKey('jwk', { kty: 'EC', crv: 'P-256', x: xText, y: yText }, ecdsa, false, ['verify']);
  const hash = { name: 'ECDSA', hash: 'SHA-256' };
  const signature = await subtle.sign(hash, privateKey, PROBE_MESSAGE);
  return subtle.verify(hash, publicKey, signature, PROBE_MESSAGE);
}

/**
 * 1 <= d <= n - 1 and d·G == (x, y); (x, y) must have passed
 * isValidPublicPoint. The range check compares d with constants; the
 * multiplication is WebCrypto's: the public point of d imported alone, or
 * where that import is refused, a signature with d checked against (x, y).
 */
export async function privateKeyMatches(
  subtle: SubtleCrypto,
  dText: string,
  xText: string,
  yText: string,
): Promise<boolean> {
  const d = fieldBytes(dText);
  const scalar = toBigInt(d);
  if (scalar === 0n || scalar >= N) return false;
  const der = new Uint8Array(PKCS8_PREFIX.length + d.length);
  der.set(PKCS8_PREFIX);
  der.set(d, PKCS8_PREFIX.length);
  let jwk: JsonWebKey;
  try {
    const key = await subtle.importKey('pkcs8', der, { name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
    jwk = await subtle.exportKey('jwk', key);
  } catch {
    // Firefox refuses the import, or imports it and cannot export its point.
    return signatureMatches(subtle, dText, xText, yText).catch(() => false);
  } finally {
    der.fill(0);
    d.fill(0);
  }
  return jwk.x === xText && jwk.y === yText;
}

#include "internal/nativehost/p256.h"

#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && defined(__SIZEOF_INT128__) && !defined(OSTREL_P256_PORTABLE) && \
    !defined(OSTREL_P256_NO_INTRINSICS)
#define OSTREL_P256_X86_CARRIES 1
#include <x86intrin.h>
#else
#define OSTREL_P256_X86_CARRIES 0
#endif

namespace ostrel::p256 {

// Domain parameters (FIPS 186-4, D.1.2.3), as limbs, least significant first.
struct FieldModulus {
  static constexpr uint64_t kM[4] = {0xffffffffffffffffULL, 0x00000000ffffffffULL, 0x0000000000000000ULL,
                                     0xffffffff00000001ULL};
  // -m^-1 mod 2^64
  static constexpr uint64_t kM0Inv = 0x0000000000000001ULL;
  // 2^512 mod m (converts into Montgomery form)
  static constexpr uint64_t kR2[4] = {0x0000000000000003ULL, 0xfffffffbffffffffULL, 0xfffffffffffffffeULL,
                                      0x00000004fffffffdULL};
  // 2^256 mod m (one in Montgomery form)
  static constexpr uint64_t kR[4] = {0x0000000000000001ULL, 0xffffffff00000000ULL, 0xffffffffffffffffULL,
                                     0x00000000fffffffeULL};
  // m - 2, the inversion exponent
  static constexpr uint64_t kMMinus2[4] = {0xfffffffffffffffdULL, 0x00000000ffffffffULL, 0x0000000000000000ULL,
                                           0xffffffff00000001ULL};
};

struct OrderModulus {
  static constexpr uint64_t kM[4] = {0xf3b9cac2fc632551ULL, 0xbce6faada7179e84ULL, 0xffffffffffffffffULL,
                                     0xffffffff00000000ULL};
  static constexpr uint64_t kM0Inv = 0xccd1c8aaee00bc4fULL;
  static constexpr uint64_t kR2[4] = {0x83244c95be79eea2ULL, 0x4699799c49bd6fa6ULL, 0x2845b2392b6bec59ULL,
                                      0x66e12d94f3d95620ULL};
  static constexpr uint64_t kR[4] = {0x0c46353d039cdaafULL, 0x4319055258e8617bULL, 0x0000000000000000ULL,
                                     0x00000000ffffffffULL};
  static constexpr uint64_t kMMinus2[4] = {0xf3b9cac2fc63254fULL, 0xbce6faada7179e84ULL, 0xffffffffffffffffULL,
                                           0xffffffff00000000ULL};
};

// Limb primitives. Three builds:
//  - x86-64 with unsigned __int128: the carry-flag intrinsics (adc/sbb chains)
//    and 128-bit products;
//  - another compiler with unsigned __int128 (or OSTREL_P256_NO_INTRINSICS):
//    128-bit sums and products;
//  - OSTREL_P256_PORTABLE or no 128-bit integer: 64x64 products from 32-bit
//    halves, carries and borrows from bit arithmetic.
// None of them branches on its operands.
#if defined(__SIZEOF_INT128__) && !defined(OSTREL_P256_PORTABLE)
#define OSTREL_P256_WIDE 1
#else
#define OSTREL_P256_WIDE 0
#endif

std::string_view LimbArithmetic() {
  if (!OSTREL_P256_WIDE) return "portable";
  return OSTREL_P256_X86_CARRIES ? "x86-64 carries" : "int128";
}

namespace {

using Words = std::array<uint64_t, 4>;

#if OSTREL_P256_WIDE

using Uint128 = unsigned __int128;

// The low word of a * b; the high word goes to *hi.
inline uint64_t mul64(uint64_t a, uint64_t b, uint64_t* hi) {
  Uint128 t = static_cast<Uint128>(a) * b;
  *hi = static_cast<uint64_t>(t >> 64);
  return static_cast<uint64_t>(t);
}

#if OSTREL_P256_X86_CARRIES
// *out = a + b + carry; returns the carry out (0 or 1).
inline uint64_t adc(uint64_t carry, uint64_t a, uint64_t b, uint64_t* out) {
  unsigned long long r;
  carry = _addcarry_u64(static_cast<unsigned char>(carry), a, b, &r);
  *out = r;
  return carry;
}
// *out = a - b - borrow; returns the borrow out (0 or 1).
inline uint64_t sbb(uint64_t borrow, uint64_t a, uint64_t b, uint64_t* out) {
  unsigned long long r;
  borrow = _subborrow_u64(static_cast<unsigned char>(borrow), a, b, &r);
  *out = r;
  return borrow;
}
#else
inline uint64_t adc(uint64_t carry, uint64_t a, uint64_t b, uint64_t* out) {
  Uint128 t = static_cast<Uint128>(a) + b + carry;
  *out = static_cast<uint64_t>(t);
  return static_cast<uint64_t>(t >> 64);
}
inline uint64_t sbb(uint64_t borrow, uint64_t a, uint64_t b, uint64_t* out) {
  Uint128 t = static_cast<Uint128>(a) - b - borrow;
  *out = static_cast<uint64_t>(t);
  return static_cast<uint64_t>(t >> 64) & 1;
}
#endif

#else  // portable

inline uint64_t mul64(uint64_t a, uint64_t b, uint64_t* hi) {
  constexpr uint64_t kLow = 0xffffffffULL;
  uint64_t a0 = a & kLow, a1 = a >> 32, b0 = b & kLow, b1 = b >> 32;
  uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  // mid < 3 * 2^32: bits 32..63 of the product and what carries out of them
  uint64_t mid = (p00 >> 32) + (p01 & kLow) + (p10 & kLow);
  *hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
  return (mid << 32) | (p00 & kLow);
}

inline uint64_t adc(uint64_t carry, uint64_t a, uint64_t b, uint64_t* out) {
  uint64_t sum = a + b + carry;
  *out = sum;
  return ((a & b) | ((a | b) & ~sum)) >> 63;
}

inline uint64_t sbb(uint64_t borrow, uint64_t a, uint64_t b, uint64_t* out) {
  uint64_t diff = a - b - borrow;
  *out = diff;
  return ((~a & b) | (~(a ^ b) & diff)) >> 63;
}

#endif

// All ones when w is zero, else zero.
inline uint64_t zeroMask(uint64_t w) { return ((w | (0 - w)) >> 63) - 1; }

inline void selectLimbs(uint64_t mask, const uint64_t* a, const Words& b, Words* out) {
  for (int i = 0; i < 4; ++i) (*out)[i] = (a[i] & mask) | (b[i] & ~mask);
}

// r = (t0..t3 + top * 2^256) reduced once: minus m unless that goes
// negative. Needs the value below 2m.
template <class M>
inline void reduceOnce(uint64_t t0, uint64_t t1, uint64_t t2, uint64_t t3, uint64_t top, Words* r) {
  uint64_t u0, u1, u2, u3, unused;
  uint64_t borrow = sbb(0, t0, M::kM[0], &u0);
  borrow = sbb(borrow, t1, M::kM[1], &u1);
  borrow = sbb(borrow, t2, M::kM[2], &u2);
  borrow = sbb(borrow, t3, M::kM[3], &u3);
  borrow = sbb(borrow, top, 0, &unused);
  uint64_t keepMask = 0 - borrow;  // all ones when the value was below m
  (*r)[0] = u0 ^ (keepMask & (u0 ^ t0));
  (*r)[1] = u1 ^ (keepMask & (u1 ^ t1));
  (*r)[2] = u2 ^ (keepMask & (u2 ^ t2));
  (*r)[3] = u3 ^ (keepMask & (u3 ^ t3));
}

// r = a + b mod m
template <class M>
inline void addMod(const Words& a, const Words& b, Words* r) {
  uint64_t s0, s1, s2, s3;
  uint64_t carry = adc(0, a[0], b[0], &s0);
  carry = adc(carry, a[1], b[1], &s1);
  carry = adc(carry, a[2], b[2], &s2);
  carry = adc(carry, a[3], b[3], &s3);
  reduceOnce<M>(s0, s1, s2, s3, carry, r);
}

// r = a - b mod m
template <class M>
inline void subMod(const Words& a, const Words& b, Words* r) {
  uint64_t s0, s1, s2, s3;
  uint64_t borrow = sbb(0, a[0], b[0], &s0);
  borrow = sbb(borrow, a[1], b[1], &s1);
  borrow = sbb(borrow, a[2], b[2], &s2);
  borrow = sbb(borrow, a[3], b[3], &s3);
  // add m back when the difference went negative
  uint64_t mask = 0 - borrow;
  uint64_t carry = adc(0, s0, M::kM[0] & mask, &(*r)[0]);
  carry = adc(carry, s1, M::kM[1] & mask, &(*r)[1]);
  carry = adc(carry, s2, M::kM[2] & mask, &(*r)[2]);
  adc(carry, s3, M::kM[3] & mask, &(*r)[3]);
}

// r = a * b / 2^256 mod m (Montgomery product, word by word: add a * b[i],
// then add q * m with q chosen so the low word vanishes, and shift one word).
// Inputs below m give an output below m.
template <class M>
inline void montMul(const Words& a, const Words& b, Words* r) {
  uint64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
  for (int i = 0; i < 4; ++i) {
    const uint64_t bi = b[i];
    // t += a * b[i]: the low product words in place, the high ones a word up
    uint64_t h0, h1, h2, h3;
    uint64_t l0 = mul64(a[0], bi, &h0), l1 = mul64(a[1], bi, &h1);
    uint64_t l2 = mul64(a[2], bi, &h2), l3 = mul64(a[3], bi, &h3);
    uint64_t carry = adc(0, t0, l0, &t0);
    carry = adc(carry, t1, l1, &t1);
    carry = adc(carry, t2, l2, &t2);
    carry = adc(carry, t3, l3, &t3);
    uint64_t t5 = adc(carry, t4, 0, &t4);
    carry = adc(0, t1, h0, &t1);
    carry = adc(carry, t2, h1, &t2);
    carry = adc(carry, t3, h2, &t3);
    carry = adc(carry, t4, h3, &t4);
    t5 += carry;
    // t = (t + q * m) / 2^64
    const uint64_t q = t0 * M::kM0Inv;
    if constexpr (std::is_same_v<M, FieldModulus>) {
      // For p, q = t0 and q * p needs one product: t0 + q * (2^64 - 1) is
      // q * 2^64, so word 1 gains q * (2^32 - 1) + q = q * 2^32, word 2
      // nothing (p's word is zero) and word 3 q * p[3].
      uint64_t h;
      uint64_t l = mul64(q, M::kM[3], &h);
      carry = adc(0, t1, q << 32, &t0);
      carry = adc(carry, t2, q >> 32, &t1);
      carry = adc(carry, t3, l, &t2);
      carry = adc(carry, t4, h, &t3);
      t4 = t5 + carry;
    } else {
      uint64_t m0h, m1h, m2h, m3h;
      uint64_t m0l = mul64(q, M::kM[0], &m0h), m1l = mul64(q, M::kM[1], &m1h);
      uint64_t m2l = mul64(q, M::kM[2], &m2h), m3l = mul64(q, M::kM[3], &m3h);
      uint64_t unused;
      carry = adc(0, t0, m0l, &unused);  // zero by the choice of q
      carry = adc(carry, t1, m1l, &t1);
      carry = adc(carry, t2, m2l, &t2);
      carry = adc(carry, t3, m3l, &t3);
      t5 += adc(carry, t4, 0, &t4);
      carry = adc(0, t1, m0h, &t0);
      carry = adc(carry, t2, m1h, &t1);
      carry = adc(carry, t3, m2h, &t2);
      carry = adc(carry, t4, m3h, &t3);
      t4 = t5 + carry;
    }
  }
  reduceOnce<M>(t0, t1, t2, t3, t4, r);
}

}  // namespace

// --- Element -----------------------------------------------------------------

template <class M>
Element<M> Element<M>::One() {
  return FromMontgomeryLimbs({M::kR[0], M::kR[1], M::kR[2], M::kR[3]});
}

template <class M>
uint64_t Element<M>::FromBytes(std::span<const uint8_t, kScalarBytes> in, Element* out) {
  Words plain;
  for (int i = 0; i < 4; ++i) {
    uint64_t w = 0;
    for (int k = 0; k < 8; ++k) w = (w << 8) | in[static_cast<std::size_t>((3 - i) * 8 + k)];
    plain[i] = w;
  }
  // Below m exactly when plain - m borrows.
  uint64_t borrow = 0, unused;
  for (int i = 0; i < 4; ++i) borrow = sbb(borrow, plain[i], M::kM[i], &unused);
  uint64_t below = 0 - borrow;
  for (auto& w : plain) w &= below;
  Words r2 = {M::kR2[0], M::kR2[1], M::kR2[2], M::kR2[3]};
  montMul<M>(plain, r2, &out->v_);
  return below;
}

template <class M>
Bytes32 Element<M>::ToBytes() const {
  Words plain;
  montMul<M>(v_, Words{1, 0, 0, 0}, &plain);
  Bytes32 out;
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 8; ++k) {
      out[static_cast<std::size_t>((3 - i) * 8 + k)] = static_cast<uint8_t>(plain[i] >> (56 - 8 * k));
    }
  }
  return out;
}

template <class M>
Element<M> Element<M>::Add(const Element& a, const Element& b) {
  Element r;
  addMod<M>(a.v_, b.v_, &r.v_);
  return r;
}

template <class M>
Element<M> Element<M>::Sub(const Element& a, const Element& b) {
  Element r;
  subMod<M>(a.v_, b.v_, &r.v_);
  return r;
}

template <class M>
Element<M> Element<M>::Mul(const Element& a, const Element& b) {
  Element r;
  montMul<M>(a.v_, b.v_, &r.v_);
  return r;
}

template <class M>
Element<M> Element<M>::Square(const Element& a) {
  return Mul(a, a);
}

template <class M>
Element<M> Element<M>::Invert(const Element& a) {
  // Fermat: a^(m-2), with 4-bit fixed windows over the public exponent.
  std::array<Element, 16> powers;
  powers[0] = One();
  for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = Mul(powers[i - 1], a);
  Element r = One();
  for (int bit = 252; bit >= 0; bit -= 4) {
    for (int s = 0; s < 4; ++s) r = Square(r);
    uint64_t nibble = (M::kMMinus2[bit / 64] >> (bit % 64)) & 15;
    r = Mul(r, powers[nibble]);  // the index is the public exponent's
  }
  return r;
}

template <class M>
Element<M> Element<M>::Select(uint64_t mask, const Element& a, const Element& b) {
  Element r;
  selectLimbs(mask, a.v_.data(), b.v_, &r.v_);
  return r;
}

template <class M>
uint64_t Element<M>::Equal(const Element& a, const Element& b) {
  uint64_t diff = 0;
  for (int i = 0; i < 4; ++i) diff |= a.v_[i] ^ b.v_[i];
  return zeroMask(diff);
}

template <class M>
uint64_t Element<M>::IsZero() const {
  return zeroMask(v_[0] | v_[1] | v_[2] | v_[3]);
}

template class Element<FieldModulus>;
template class Element<OrderModulus>;

// --- Point -------------------------------------------------------------------

namespace {

struct AffineLimbs {
  uint64_t x[4];
  uint64_t y[4];
};

constexpr int kWindowBits = 6;
constexpr int kWindows = 43;        // ceil(256 / 6)
constexpr int kWindowEntries = 32;  // the digit magnitudes 1..32

// kBaseTable[i][j - 1] = j * 2^(6i) * G.
const AffineLimbs kBaseTable[kWindows][kWindowEntries] = {
#include "internal/nativehost/p256_table.inc"
};

// b in Montgomery form.
constexpr FieldElement kCurveB = FieldElement::FromMontgomeryLimbs({0xd89cdf6229c4bddfULL, 0xacf005cd78843090ULL,
                                                                    0xe5a220abf7212ed6ULL, 0xdc30061d04874834ULL});

using Fe = FieldElement;

}  // namespace

Point Point::Identity() {
  Point p;
  p.Y = Fe::One();
  return p;
}

Point Point::Generator() {
  const AffineLimbs& g = kBaseTable[0][0];
  return FromAffine(Fe::FromMontgomeryLimbs({g.x[0], g.x[1], g.x[2], g.x[3]}),
                    Fe::FromMontgomeryLimbs({g.y[0], g.y[1], g.y[2], g.y[3]}));
}

Point Point::FromAffine(const FieldElement& x, const FieldElement& y) {
  Point p;
  p.X = x;
  p.Y = y;
  p.Z = Fe::One();
  return p;
}

// Mixed addition for a = -3 (Renes-Costello-Batina 2015, algorithm 5):
// (X2, Y2) affine with Z2 = 1; complete except for an identity second input.
// The variables x1 .. z3 are the paper's X1 .. Z3, as the comments write them.
Point Point::AddAffine(const Point& p, const FieldElement& x2, const FieldElement& y2) {
  const Fe& b = kCurveB;
  const Fe &x1 = p.X, &y1 = p.Y, &z1 = p.Z;
  Fe t0, t1, t2, t3, t4, x3, y3, z3;
  t0 = Fe::Mul(x1, x2);  // t0 := X1 * X2
  t1 = Fe::Mul(y1, y2);  // t1 := Y1 * Y2
  t3 = Fe::Add(x2, y2);  // t3 := X2 + Y2
  t4 = Fe::Add(x1, y1);  // t4 := X1 + Y1
  t3 = Fe::Mul(t3, t4);  // t3 := t3 * t4
  t4 = Fe::Add(t0, t1);  // t4 := t0 + t1
  t3 = Fe::Sub(t3, t4);  // t3 := t3 - t4
  t4 = Fe::Mul(y2, z1);  // t4 := Y2 * Z1
  t4 = Fe::Add(t4, y1);  // t4 := t4 + Y1
  y3 = Fe::Mul(x2, z1);  // Y3 := X2 * Z1
  y3 = Fe::Add(y3, x1);  // Y3 := Y3 + X1
  z3 = Fe::Mul(b, z1);   // Z3 := b * Z1
  x3 = Fe::Sub(y3, z3);  // X3 := Y3 - Z3
  z3 = Fe::Add(x3, x3);  // Z3 := X3 + X3
  x3 = Fe::Add(x3, z3);  // X3 := X3 + Z3
  z3 = Fe::Sub(t1, x3);  // Z3 := t1 - X3
  x3 = Fe::Add(t1, x3);  // X3 := t1 + X3
  y3 = Fe::Mul(b, y3);   // Y3 := b * Y3
  t1 = Fe::Add(z1, z1);  // t1 := Z1 + Z1
  t2 = Fe::Add(t1, z1);  // t2 := t1 + Z1
  y3 = Fe::Sub(y3, t2);  // Y3 := Y3 - t2
  y3 = Fe::Sub(y3, t0);  // Y3 := Y3 - t0
  t1 = Fe::Add(y3, y3);  // t1 := Y3 + Y3
  y3 = Fe::Add(t1, y3);  // Y3 := t1 + Y3
  t1 = Fe::Add(t0, t0);  // t1 := t0 + t0
  t0 = Fe::Add(t1, t0);  // t0 := t1 + t0
  t0 = Fe::Sub(t0, t2);  // t0 := t0 - t2
  t1 = Fe::Mul(t4, y3);  // t1 := t4 * Y3
  t2 = Fe::Mul(t0, y3);  // t2 := t0 * Y3
  y3 = Fe::Mul(x3, z3);  // Y3 := X3 * Z3
  y3 = Fe::Add(y3, t2);  // Y3 := Y3 + t2
  x3 = Fe::Mul(t3, x3);  // X3 := t3 * X3
  x3 = Fe::Sub(x3, t1);  // X3 := X3 - t1
  z3 = Fe::Mul(t4, z3);  // Z3 := t4 * Z3
  t1 = Fe::Mul(t3, t0);  // t1 := t3 * t0
  z3 = Fe::Add(z3, t1);  // Z3 := Z3 + t1
  Point r;
  r.X = x3;
  r.Y = y3;
  r.Z = z3;
  return r;
}

Point Point::Select(uint64_t mask, const Point& a, const Point& b) {
  Point r;
  r.X = Fe::Select(mask, a.X, b.X);
  r.Y = Fe::Select(mask, a.Y, b.Y);
  r.Z = Fe::Select(mask, a.Z, b.Z);
  return r;
}

uint64_t Point::EqualsAffine(const FieldElement& x, const FieldElement& y) const {
  // (X:Y:Z) = (x, y)  <=>  X = x*Z, Y = y*Z and Z != 0.
  return Fe::Equal(X, Fe::Mul(x, Z)) & Fe::Equal(Y, Fe::Mul(y, Z)) & ~Z.IsZero();
}

uint64_t Point::IsIdentity() const { return Z.IsZero(); }

PointBytes Point::Bytes() const {
  Fe zinv = Fe::Invert(Z);  // zero for the identity
  Bytes32 x = Fe::Mul(X, zinv).ToBytes();
  Bytes32 y = Fe::Mul(Y, zinv).ToBytes();
  PointBytes out;
  out[0] = 0x04;
  for (std::size_t i = 0; i < kScalarBytes; ++i) {
    out[1 + i] = x[i];
    out[1 + kScalarBytes + i] = y[i];
  }
  return out;
}

namespace {

// out = the x and y limbs of row[magnitude - 1], or zeros for magnitude 0,
// reading every entry. The accumulators stay in registers: four 128-bit ones
// with SSE2, else eight words.
inline void scanWindow(const AffineLimbs (&row)[kWindowEntries], uint64_t magnitude, uint64_t out[8]) {
#if defined(__SSE2__)
  __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
  for (int j = 1; j <= kWindowEntries; ++j) {
    const __m128i hit = _mm_set1_epi64x(static_cast<long long>(zeroMask(magnitude ^ static_cast<uint64_t>(j))));
    const AffineLimbs& entry = row[j - 1];
    a0 = _mm_or_si128(a0, _mm_and_si128(hit, _mm_loadu_si128(reinterpret_cast<const __m128i*>(entry.x))));
    a1 = _mm_or_si128(a1, _mm_and_si128(hit, _mm_loadu_si128(reinterpret_cast<const __m128i*>(entry.x + 2))));
    a2 = _mm_or_si128(a2, _mm_and_si128(hit, _mm_loadu_si128(reinterpret_cast<const __m128i*>(entry.y))));
    a3 = _mm_or_si128(a3, _mm_and_si128(hit, _mm_loadu_si128(reinterpret_cast<const __m128i*>(entry.y + 2))));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2), a1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), a2);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 6), a3);
#else
  uint64_t x0 = 0, x1 = 0, x2 = 0, x3 = 0, y0 = 0, y1 = 0, y2 = 0, y3 = 0;
  for (int j = 1; j <= kWindowEntries; ++j) {
    const uint64_t hit = zeroMask(magnitude ^ static_cast<uint64_t>(j));
    const AffineLimbs& entry = row[j - 1];
    x0 |= entry.x[0] & hit;
    x1 |= entry.x[1] & hit;
    x2 |= entry.x[2] & hit;
    x3 |= entry.x[3] & hit;
    y0 |= entry.y[0] & hit;
    y1 |= entry.y[1] & hit;
    y2 |= entry.y[2] & hit;
    y3 |= entry.y[3] & hit;
  }
  out[0] = x0, out[1] = x1, out[2] = x2, out[3] = x3;
  out[4] = y0, out[5] = y1, out[6] = y2, out[7] = y3;
#endif
}

// Bits pos .. pos + 5 of the big-endian k (fewer at the top end). The
// positions are public; only the values are secret.
inline uint64_t window(std::span<const uint8_t, kScalarBytes> k, int pos) {
  std::size_t byte = static_cast<std::size_t>(pos / 8);
  uint64_t lo = k[kScalarBytes - 1 - byte];
  uint64_t hi = byte + 1 < kScalarBytes ? k[kScalarBytes - 2 - byte] : 0;
  return ((lo | (hi << 8)) >> (pos % 8)) & ((1u << kWindowBits) - 1);
}

}  // namespace

Point ScalarBaseMult(std::span<const uint8_t, kScalarBytes> k) {
  // Signed windows: k = sum of d_i * 2^(6i) with d_i in -31..32, so
  // k * G = sum of d_i * (2^(6i) * G): one table addition per window and no
  // doublings. A window value w (with the carry from below) in 33..64 becomes
  // w - 64 and carries one into the next window; the top window holds four
  // bits and never carries.
  Point acc = Point::Identity();
  uint64_t carry = 0;
  for (int i = 0; i < kWindows; ++i) {
    uint64_t w = window(k, kWindowBits * i) + carry;  // 0..64
    carry = (w + 31) >> kWindowBits;                  // 1 when w >= 33
    uint64_t negative = 0 - carry;
    uint64_t magnitude = ((64 - w) & negative) | (w & ~negative);  // |d_i|, 0..32
    // Scan every entry; keep the one whose index is the magnitude. At most
    // one entry matches, so or-ing in each entry under its mask is enough
    // (all zero when none does).
    uint64_t xy[8];
    scanWindow(kBaseTable[i], magnitude, xy);
    const Words x{xy[0], xy[1], xy[2], xy[3]};
    const Words y{xy[4], xy[5], xy[6], xy[7]};
    // -(x, y) = (x, -y)
    Fe fy = Fe::FromMontgomeryLimbs(y);
    fy = Fe::Select(negative, Fe::Sub(Fe(), fy), fy);
    // A zero digit adds nothing: the sum (with a meaningless (0, 0)) is
    // dropped. The first window needs no addition at all.
    Point sum = i == 0 ? Point::FromAffine(Fe::FromMontgomeryLimbs(x), fy)
                       : Point::AddAffine(acc, Fe::FromMontgomeryLimbs(x), fy);
    acc = Point::Select(~zeroMask(magnitude), sum, acc);
  }
  return acc;
}

uint64_t IsOnCurve(const FieldElement& x, const FieldElement& y) {
  Fe x3 = Fe::Mul(Fe::Square(x), x);               // x^3
  Fe threeX = Fe::Add(Fe::Add(x, x), x);           // 3x
  Fe rhs = Fe::Add(Fe::Sub(x3, threeX), kCurveB);  // x^3 - 3x + b
  return Fe::Equal(Fe::Square(y), rhs);
}

bool IsValidPublicPoint(std::span<const uint8_t, kScalarBytes> x, std::span<const uint8_t, kScalarBytes> y) {
  Fe fx, fy;
  uint64_t ok = Fe::FromBytes(x, &fx) & Fe::FromBytes(y, &fy);
  ok &= IsOnCurve(fx, fy);
  return ok != 0;  // public data
}

uint64_t PrivateKeyMatchesMask(std::span<const uint8_t, kScalarBytes> d, std::span<const uint8_t, kScalarBytes> x,
                               std::span<const uint8_t, kScalarBytes> y) {
  // 1 <= d <= n - 1
  Scalar unused;
  uint64_t ok = Scalar::FromBytes(d, &unused);
  uint64_t any = 0;
  for (uint8_t byte : d) any |= byte;
  ok &= ~zeroMask(any);
  // d * G == (x, y)
  Fe fx, fy;
  ok &= Fe::FromBytes(x, &fx) & Fe::FromBytes(y, &fy);
  ok &= ScalarBaseMult(d).EqualsAffine(fx, fy);
  return ok;
}

bool PrivateKeyMatches(std::span<const uint8_t, kScalarBytes> d, std::span<const uint8_t, kScalarBytes> x,
                       std::span<const uint8_t, kScalarBytes> y) {
  return PrivateKeyMatchesMask(d, x, y) != 0;  // only the verdict is public
}

}  // namespace ostrel::p256

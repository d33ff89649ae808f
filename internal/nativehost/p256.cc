#include "internal/nativehost/p256.h"

#include <type_traits>

namespace ostrel::p256 {

// Domain parameters (FIPS 186-4, D.1.2.3), as limbs, least significant first.
struct FieldModulus {
  static constexpr uint64_t kM[4] = {0xffffffffffffffffULL, 0x00000000ffffffffULL,
                                     0x0000000000000000ULL, 0xffffffff00000001ULL};
  // -m^-1 mod 2^64
  static constexpr uint64_t kM0Inv = 0x0000000000000001ULL;
  // 2^512 mod m (converts into Montgomery form)
  static constexpr uint64_t kR2[4] = {0x0000000000000003ULL, 0xfffffffbffffffffULL,
                                      0xfffffffffffffffeULL, 0x00000004fffffffdULL};
  // 2^256 mod m (one in Montgomery form)
  static constexpr uint64_t kR[4] = {0x0000000000000001ULL, 0xffffffff00000000ULL,
                                     0xffffffffffffffffULL, 0x00000000fffffffeULL};
  // m - 2, the inversion exponent
  static constexpr uint64_t kMMinus2[4] = {0xfffffffffffffffdULL, 0x00000000ffffffffULL,
                                           0x0000000000000000ULL, 0xffffffff00000001ULL};
};

struct OrderModulus {
  static constexpr uint64_t kM[4] = {0xf3b9cac2fc632551ULL, 0xbce6faada7179e84ULL,
                                     0xffffffffffffffffULL, 0xffffffff00000000ULL};
  static constexpr uint64_t kM0Inv = 0xccd1c8aaee00bc4fULL;
  static constexpr uint64_t kR2[4] = {0x83244c95be79eea2ULL, 0x4699799c49bd6fa6ULL,
                                      0x2845b2392b6bec59ULL, 0x66e12d94f3d95620ULL};
  static constexpr uint64_t kR[4] = {0x0c46353d039cdaafULL, 0x4319055258e8617bULL,
                                     0x0000000000000000ULL, 0x00000000ffffffffULL};
  static constexpr uint64_t kMMinus2[4] = {0xf3b9cac2fc63254fULL, 0xbce6faada7179e84ULL,
                                           0xffffffffffffffffULL, 0xffffffff00000000ULL};
};

namespace {

// --- word primitives (constant time) -----------------------------------------

#if defined(__SIZEOF_INT128__) && !defined(OSTREL_P256_PORTABLE)

using u128 = unsigned __int128;

// Returns the low word of a * b + c + d and stores the high word in *hi; the
// sum never exceeds 2^128 - 1.
inline uint64_t mulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t* hi) {
  u128 t = static_cast<u128>(a) * b + c + d;
  *hi = static_cast<uint64_t>(t >> 64);
  return static_cast<uint64_t>(t);
}

// a + b + carry_in (carry_in 0 or 1); the carry out goes to *carry_out.
inline uint64_t addCarry(uint64_t a, uint64_t b, uint64_t carry_in, uint64_t* carry_out) {
  u128 t = static_cast<u128>(a) + b + carry_in;
  *carry_out = static_cast<uint64_t>(t >> 64);
  return static_cast<uint64_t>(t);
}

// a - b - borrow_in (borrow_in 0 or 1); the borrow out goes to *borrow_out.
inline uint64_t subBorrow(uint64_t a, uint64_t b, uint64_t borrow_in, uint64_t* borrow_out) {
  u128 t = static_cast<u128>(a) - b - borrow_in;
  *borrow_out = static_cast<uint64_t>(t >> 64) & 1;
  return static_cast<uint64_t>(t);
}

#else

// The same two primitives from 32-bit halves, for compilers without a
// 128-bit integer. Carries come from bit arithmetic, never a comparison.
inline uint64_t addCarry(uint64_t a, uint64_t b, uint64_t carry_in, uint64_t* carry_out) {
  uint64_t sum = a + b + carry_in;
  *carry_out = ((a & b) | ((a | b) & ~sum)) >> 63;
  return sum;
}

inline uint64_t subBorrow(uint64_t a, uint64_t b, uint64_t borrow_in, uint64_t* borrow_out) {
  uint64_t diff = a - b - borrow_in;
  *borrow_out = ((~a & b) | (~(a ^ b) & diff)) >> 63;
  return diff;
}

inline uint64_t mulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t* hi) {
  constexpr uint64_t kLow = 0xffffffffULL;
  uint64_t a0 = a & kLow, a1 = a >> 32, b0 = b & kLow, b1 = b >> 32;
  uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  // mid < 3 * 2^32: the bits 32..63 of the product and what carries out of them
  uint64_t mid = (p00 >> 32) + (p01 & kLow) + (p10 & kLow);
  uint64_t lo = (mid << 32) | (p00 & kLow);
  uint64_t h = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
  uint64_t carry;
  lo = addCarry(lo, c, 0, &carry);
  h += carry;
  lo = addCarry(lo, d, 0, &carry);
  *hi = h + carry;
  return lo;
}

#endif

}  // namespace

bool UsesPortableLimbs() {
#if defined(__SIZEOF_INT128__) && !defined(OSTREL_P256_PORTABLE)
  return false;
#else
  return true;
#endif
}

namespace {


// All ones when w is zero, else zero.
inline uint64_t zeroMask(uint64_t w) { return ((w | (0 - w)) >> 63) - 1; }

using Words = std::array<uint64_t, 4>;

inline void selectLimbs(uint64_t mask, const uint64_t* a, const Words& b, Words* out) {
  for (int i = 0; i < 4; ++i) (*out)[i] = (a[i] & mask) | (b[i] & ~mask);
}

// r = t + hi * 2^256 reduced once: t - m when that is not negative. Needs
// t + hi * 2^256 < 2m.
template <class M>
inline void reduceOnce(const Words& t, uint64_t hi, Words* r) {
  Words s;
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) s[i] = subBorrow(t[i], M::kM[i], borrow, &borrow);
  uint64_t keep_t;
  subBorrow(hi, 0, borrow, &keep_t);  // 1 when t + hi * 2^256 < m
  selectLimbs(0 - keep_t, t.data(), s, r);
}

// r = a * b / 2^256 mod m (Montgomery product, coarsely integrated operand
// scanning). Inputs below m give an output below m.
template <class M>
inline void montMul(const Words& a, const Words& b, Words* r) {
  Words t{};
  uint64_t t4 = 0;
  for (int i = 0; i < 4; ++i) {
    // t += a * b[i]
    uint64_t carry = 0;
    for (int j = 0; j < 4; ++j) t[j] = mulAdd(a[j], b[i], t[j], carry, &carry);
    uint64_t t5;
    t4 = addCarry(t4, carry, 0, &t5);
    // t = (t + q * m) / 2^64 with q chosen so the low word vanishes
    uint64_t q = t[0] * M::kM0Inv;
    if constexpr (std::is_same_v<M, FieldModulus>) {
      // For p, q = t[0] and the words of q * p need few products:
      // t[0] + q * (2^64 - 1) = q * 2^64, and q * (2^32 - 1) + q = q * 2^32,
      // so word 1 gains q * 2^32, word 2 nothing (p's word is zero), and only
      // word 3 a product.
      t[0] = addCarry(t[1], q << 32, 0, &carry);
      t[1] = addCarry(t[2], q >> 32, carry, &carry);
      t[2] = mulAdd(q, M::kM[3], t[3], carry, &carry);
    } else {
      mulAdd(q, M::kM[0], t[0], 0, &carry);
      for (int j = 1; j < 4; ++j) t[j - 1] = mulAdd(q, M::kM[j], t[j], carry, &carry);
    }
    t[3] = addCarry(t4, carry, 0, &carry);
    t4 = t5 + carry;
  }
  reduceOnce<M>(t, t4, r);
}

}  // namespace

// --- Element -----------------------------------------------------------------

template <class M>
Element<M> Element<M>::One() {
  return FromMontgomeryLimbs({M::kR[0], M::kR[1], M::kR[2], M::kR[3]});
}

template <class M>
Element<M> Element<M>::FromMontgomeryLimbs(const std::array<uint64_t, 4>& limbs) {
  Element e;
  e.v_ = limbs;
  return e;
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
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) subBorrow(plain[i], M::kM[i], borrow, &borrow);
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
  Words t;
  uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) t[i] = addCarry(a.v_[i], b.v_[i], carry, &carry);
  Element r;
  reduceOnce<M>(t, carry, &r.v_);
  return r;
}

template <class M>
Element<M> Element<M>::Sub(const Element& a, const Element& b) {
  Words t;
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) t[i] = subBorrow(a.v_[i], b.v_[i], borrow, &borrow);
  // Add m back when the difference went negative.
  uint64_t mask = 0 - borrow;
  uint64_t carry = 0;
  Element r;
  for (int i = 0; i < 4; ++i) r.v_[i] = addCarry(t[i], M::kM[i] & mask, carry, &carry);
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

constexpr int kWindows = 64;       // 256 bits in 4-bit windows
constexpr int kWindowEntries = 15;  // the non-zero digits 1..15

// kBaseTable[i][j - 1] = j * 16^i * G.
const AffineLimbs kBaseTable[kWindows][kWindowEntries] = {
#include "internal/nativehost/p256_table.inc"
};

// b in Montgomery form.
const FieldElement& curveB() {
  static const FieldElement b = FieldElement::FromMontgomeryLimbs(
      {0xd89cdf6229c4bddfULL, 0xacf005cd78843090ULL, 0xe5a220abf7212ed6ULL, 0xdc30061d04874834ULL});
  return b;
}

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

// Complete projective addition for a = -3 (Renes-Costello-Batina 2015,
// algorithm 4): 12M + 2m_b + 29a, valid for every pair of inputs.
Point Point::Add(const Point& p, const Point& q) {
  const Fe& b = curveB();
  const Fe &X1 = p.X, &Y1 = p.Y, &Z1 = p.Z;
  const Fe &X2 = q.X, &Y2 = q.Y, &Z2 = q.Z;
  Fe t0, t1, t2, t3, t4, X3, Y3, Z3;
  t0 = Fe::Mul(X1, X2);  // t0 := X1 * X2
  t1 = Fe::Mul(Y1, Y2);  // t1 := Y1 * Y2
  t2 = Fe::Mul(Z1, Z2);  // t2 := Z1 * Z2
  t3 = Fe::Add(X1, Y1);  // t3 := X1 + Y1
  t4 = Fe::Add(X2, Y2);  // t4 := X2 + Y2
  t3 = Fe::Mul(t3, t4);  // t3 := t3 * t4
  t4 = Fe::Add(t0, t1);  // t4 := t0 + t1
  t3 = Fe::Sub(t3, t4);  // t3 := t3 - t4
  t4 = Fe::Add(Y1, Z1);  // t4 := Y1 + Z1
  X3 = Fe::Add(Y2, Z2);  // X3 := Y2 + Z2
  t4 = Fe::Mul(t4, X3);  // t4 := t4 * X3
  X3 = Fe::Add(t1, t2);  // X3 := t1 + t2
  t4 = Fe::Sub(t4, X3);  // t4 := t4 - X3
  X3 = Fe::Add(X1, Z1);  // X3 := X1 + Z1
  Y3 = Fe::Add(X2, Z2);  // Y3 := X2 + Z2
  X3 = Fe::Mul(X3, Y3);  // X3 := X3 * Y3
  Y3 = Fe::Add(t0, t2);  // Y3 := t0 + t2
  Y3 = Fe::Sub(X3, Y3);  // Y3 := X3 - Y3
  Z3 = Fe::Mul(b, t2);   // Z3 := b * t2
  X3 = Fe::Sub(Y3, Z3);  // X3 := Y3 - Z3
  Z3 = Fe::Add(X3, X3);  // Z3 := X3 + X3
  X3 = Fe::Add(X3, Z3);  // X3 := X3 + Z3
  Z3 = Fe::Sub(t1, X3);  // Z3 := t1 - X3
  X3 = Fe::Add(t1, X3);  // X3 := t1 + X3
  Y3 = Fe::Mul(b, Y3);   // Y3 := b * Y3
  t1 = Fe::Add(t2, t2);  // t1 := t2 + t2
  t2 = Fe::Add(t1, t2);  // t2 := t1 + t2
  Y3 = Fe::Sub(Y3, t2);  // Y3 := Y3 - t2
  Y3 = Fe::Sub(Y3, t0);  // Y3 := Y3 - t0
  t1 = Fe::Add(Y3, Y3);  // t1 := Y3 + Y3
  Y3 = Fe::Add(t1, Y3);  // Y3 := t1 + Y3
  t1 = Fe::Add(t0, t0);  // t1 := t0 + t0
  t0 = Fe::Add(t1, t0);  // t0 := t1 + t0
  t0 = Fe::Sub(t0, t2);  // t0 := t0 - t2
  t1 = Fe::Mul(t4, Y3);  // t1 := t4 * Y3
  t2 = Fe::Mul(t0, Y3);  // t2 := t0 * Y3
  Y3 = Fe::Mul(X3, Z3);  // Y3 := X3 * Z3
  Y3 = Fe::Add(Y3, t2);  // Y3 := Y3 + t2
  X3 = Fe::Mul(t3, X3);  // X3 := t3 * X3
  X3 = Fe::Sub(X3, t1);  // X3 := X3 - t1
  Z3 = Fe::Mul(t4, Z3);  // Z3 := t4 * Z3
  t1 = Fe::Mul(t3, t0);  // t1 := t3 * t0
  Z3 = Fe::Add(Z3, t1);  // Z3 := Z3 + t1
  Point r;
  r.X = X3;
  r.Y = Y3;
  r.Z = Z3;
  return r;
}

// Mixed addition for a = -3 (Renes-Costello-Batina 2015, algorithm 5):
// (X2, Y2) affine with Z2 = 1; complete except for an identity second input.
Point Point::AddAffine(const Point& p, const FieldElement& X2, const FieldElement& Y2) {
  const Fe& b = curveB();
  const Fe &X1 = p.X, &Y1 = p.Y, &Z1 = p.Z;
  Fe t0, t1, t2, t3, t4, X3, Y3, Z3;
  t0 = Fe::Mul(X1, X2);  // t0 := X1 * X2
  t1 = Fe::Mul(Y1, Y2);  // t1 := Y1 * Y2
  t3 = Fe::Add(X2, Y2);  // t3 := X2 + Y2
  t4 = Fe::Add(X1, Y1);  // t4 := X1 + Y1
  t3 = Fe::Mul(t3, t4);  // t3 := t3 * t4
  t4 = Fe::Add(t0, t1);  // t4 := t0 + t1
  t3 = Fe::Sub(t3, t4);  // t3 := t3 - t4
  t4 = Fe::Mul(Y2, Z1);  // t4 := Y2 * Z1
  t4 = Fe::Add(t4, Y1);  // t4 := t4 + Y1
  Y3 = Fe::Mul(X2, Z1);  // Y3 := X2 * Z1
  Y3 = Fe::Add(Y3, X1);  // Y3 := Y3 + X1
  Z3 = Fe::Mul(b, Z1);   // Z3 := b * Z1
  X3 = Fe::Sub(Y3, Z3);  // X3 := Y3 - Z3
  Z3 = Fe::Add(X3, X3);  // Z3 := X3 + X3
  X3 = Fe::Add(X3, Z3);  // X3 := X3 + Z3
  Z3 = Fe::Sub(t1, X3);  // Z3 := t1 - X3
  X3 = Fe::Add(t1, X3);  // X3 := t1 + X3
  Y3 = Fe::Mul(b, Y3);   // Y3 := b * Y3
  t1 = Fe::Add(Z1, Z1);  // t1 := Z1 + Z1
  t2 = Fe::Add(t1, Z1);  // t2 := t1 + Z1
  Y3 = Fe::Sub(Y3, t2);  // Y3 := Y3 - t2
  Y3 = Fe::Sub(Y3, t0);  // Y3 := Y3 - t0
  t1 = Fe::Add(Y3, Y3);  // t1 := Y3 + Y3
  Y3 = Fe::Add(t1, Y3);  // Y3 := t1 + Y3
  t1 = Fe::Add(t0, t0);  // t1 := t0 + t0
  t0 = Fe::Add(t1, t0);  // t0 := t1 + t0
  t0 = Fe::Sub(t0, t2);  // t0 := t0 - t2
  t1 = Fe::Mul(t4, Y3);  // t1 := t4 * Y3
  t2 = Fe::Mul(t0, Y3);  // t2 := t0 * Y3
  Y3 = Fe::Mul(X3, Z3);  // Y3 := X3 * Z3
  Y3 = Fe::Add(Y3, t2);  // Y3 := Y3 + t2
  X3 = Fe::Mul(t3, X3);  // X3 := t3 * X3
  X3 = Fe::Sub(X3, t1);  // X3 := X3 - t1
  Z3 = Fe::Mul(t4, Z3);  // Z3 := t4 * Z3
  t1 = Fe::Mul(t3, t0);  // t1 := t3 * t0
  Z3 = Fe::Add(Z3, t1);  // Z3 := Z3 + t1
  Point r;
  r.X = X3;
  r.Y = Y3;
  r.Z = Z3;
  return r;
}

// Projective doubling for a = -3 (Renes-Costello-Batina 2015, algorithm 6).
Point Point::Double(const Point& p) {
  const Fe& b = curveB();
  const Fe &X = p.X, &Y = p.Y, &Z = p.Z;
  Fe t0, t1, t2, t3, X3, Y3, Z3;
  t0 = Fe::Square(X);    // t0 := X * X
  t1 = Fe::Square(Y);    // t1 := Y * Y
  t2 = Fe::Square(Z);    // t2 := Z * Z
  t3 = Fe::Mul(X, Y);    // t3 := X * Y
  t3 = Fe::Add(t3, t3);  // t3 := t3 + t3
  Z3 = Fe::Mul(X, Z);    // Z3 := X * Z
  Z3 = Fe::Add(Z3, Z3);  // Z3 := Z3 + Z3
  Y3 = Fe::Mul(b, t2);   // Y3 := b * t2
  Y3 = Fe::Sub(Y3, Z3);  // Y3 := Y3 - Z3
  X3 = Fe::Add(Y3, Y3);  // X3 := Y3 + Y3
  Y3 = Fe::Add(X3, Y3);  // Y3 := X3 + Y3
  X3 = Fe::Sub(t1, Y3);  // X3 := t1 - Y3
  Y3 = Fe::Add(t1, Y3);  // Y3 := t1 + Y3
  Y3 = Fe::Mul(X3, Y3);  // Y3 := X3 * Y3
  X3 = Fe::Mul(X3, t3);  // X3 := X3 * t3
  t3 = Fe::Add(t2, t2);  // t3 := t2 + t2
  t2 = Fe::Add(t2, t3);  // t2 := t2 + t3
  Z3 = Fe::Mul(b, Z3);   // Z3 := b * Z3
  Z3 = Fe::Sub(Z3, t2);  // Z3 := Z3 - t2
  Z3 = Fe::Sub(Z3, t0);  // Z3 := Z3 - t0
  t3 = Fe::Add(Z3, Z3);  // t3 := Z3 + Z3
  Z3 = Fe::Add(Z3, t3);  // Z3 := Z3 + t3
  t3 = Fe::Add(t0, t0);  // t3 := t0 + t0
  t0 = Fe::Add(t3, t0);  // t0 := t3 + t0
  t0 = Fe::Sub(t0, t2);  // t0 := t0 - t2
  t0 = Fe::Mul(t0, Z3);  // t0 := t0 * Z3
  Y3 = Fe::Add(Y3, t0);  // Y3 := Y3 + t0
  t0 = Fe::Mul(Y, Z);    // t0 := Y * Z
  t0 = Fe::Add(t0, t0);  // t0 := t0 + t0
  Z3 = Fe::Mul(t0, Z3);  // Z3 := t0 * Z3
  X3 = Fe::Sub(X3, Z3);  // X3 := X3 - Z3
  Z3 = Fe::Mul(t0, t1);  // Z3 := t0 * t1
  Z3 = Fe::Add(Z3, Z3);  // Z3 := Z3 + Z3
  Z3 = Fe::Add(Z3, Z3);  // Z3 := Z3 + Z3
  Point r;
  r.X = X3;
  r.Y = Y3;
  r.Z = Z3;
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

Point ScalarBaseMult(std::span<const uint8_t, kScalarBytes> k) {
  // k = sum of d_i * 16^i, so k * G = sum of d_i * (16^i * G): one table
  // addition per window, no doublings.
  Point acc = Point::Identity();
  for (int i = 0; i < kWindows; ++i) {
    uint64_t byte = k[kScalarBytes - 1 - static_cast<std::size_t>(i / 2)];
    uint64_t digit = (byte >> (4 * (i & 1))) & 15;
    // Scan every entry; keep the one whose index is the digit.
    Words x{}, y{};
    for (int j = 1; j <= kWindowEntries; ++j) {
      uint64_t hit = zeroMask(digit ^ static_cast<uint64_t>(j));
      selectLimbs(hit, kBaseTable[i][j - 1].x, x, &x);
      selectLimbs(hit, kBaseTable[i][j - 1].y, y, &y);
    }
    // A zero digit adds nothing: the sum (with a meaningless (0, 0)) is dropped.
    Point sum = Point::AddAffine(acc, Fe::FromMontgomeryLimbs(x), Fe::FromMontgomeryLimbs(y));
    acc = Point::Select(~zeroMask(digit), sum, acc);
  }
  return acc;
}

uint64_t IsOnCurve(const FieldElement& x, const FieldElement& y) {
  Fe x3 = Fe::Mul(Fe::Square(x), x);            // x^3
  Fe three_x = Fe::Add(Fe::Add(x, x), x);        // 3x
  Fe rhs = Fe::Add(Fe::Sub(x3, three_x), curveB());  // x^3 - 3x + b
  return Fe::Equal(Fe::Square(y), rhs);
}

bool IsValidPublicPoint(std::span<const uint8_t, kScalarBytes> x,
                        std::span<const uint8_t, kScalarBytes> y) {
  Fe fx, fy;
  uint64_t ok = Fe::FromBytes(x, &fx) & Fe::FromBytes(y, &fy);
  ok &= IsOnCurve(fx, fy);
  return ok != 0;  // public data
}

uint64_t PrivateKeyMatchesMask(std::span<const uint8_t, kScalarBytes> d,
                               std::span<const uint8_t, kScalarBytes> x,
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

bool PrivateKeyMatches(std::span<const uint8_t, kScalarBytes> d,
                       std::span<const uint8_t, kScalarBytes> x,
                       std::span<const uint8_t, kScalarBytes> y) {
  return PrivateKeyMatchesMask(d, x, y) != 0;  // only the verdict is public
}

}  // namespace ostrel::p256

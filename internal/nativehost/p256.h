// P-256 (secp256r1, FIPS 186-4 D.1.2.3) arithmetic for the key rules: the
// field modulo p, the scalars modulo the group order n, the on-curve test and
// the multiplication of the base point G.
//
// Two layers. `Element<Modulus>` is a residue in Montgomery form (value * 2^256
// mod m, four 64-bit limbs, always fully reduced) with a handful of verbs;
// `FieldElement` and `Scalar` are its two instances. `Point` sits on top, in
// projective coordinates (X:Y:Z) with the complete addition formulas of Renes,
// Costello and Batina (2015) for a = -3, so no input takes a special path.
//
// Deliberate choices:
//  - Every verb on elements and points runs in time independent of the values
//    (no branch and no memory index depends on them). Only the functions that
//    say "public" branch on their inputs.
//  - ScalarBaseMult uses a fixed-window comb over a precomputed table
//    (p256_table.inc, written by scripts/gen_p256_table.py): 43 signed 6-bit
//    windows, each looked up by scanning all 32 entries with masked selects,
//    then one mixed addition per window and no doublings.
//  - Limb products use unsigned __int128 where the compiler has it (with the
//    carry-flag intrinsics on x86-64); defining OSTREL_P256_PORTABLE (or a
//    compiler without it) selects 64x64 products built from 32-bit halves.
//    All give identical results.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ostrel::p256 {

inline constexpr std::size_t kScalarBytes = 32;  // a field element or scalar, big-endian
inline constexpr std::size_t kPointBytes = 65;   // 0x04 || x || y (SEC 1, 2.3.3)

using Bytes32 = std::array<uint8_t, kScalarBytes>;
using PointBytes = std::array<uint8_t, kPointBytes>;

// The two moduli (definitions in p256.cc).
struct FieldModulus;  // p = 2^256 - 2^224 + 2^192 + 2^96 - 1
struct OrderModulus;  // n, the order of G

// A residue modulo Modulus. Masks are 0 (false) or all ones (true).
template <class Modulus>
class Element {
 public:
  Element() = default;  // zero
  static Element One();

  // Reads 32 big-endian bytes. Returns an all-ones mask when the value is
  // below the modulus; otherwise zero, and *out is left zero.
  static uint64_t FromBytes(std::span<const uint8_t, kScalarBytes> in, Element* out);
  Bytes32 ToBytes() const;

  static Element Add(const Element& a, const Element& b);
  static Element Sub(const Element& a, const Element& b);
  static Element Mul(const Element& a, const Element& b);
  static Element Square(const Element& a);
  // a^(m-2): the inverse of a non-zero a, zero for zero.
  static Element Invert(const Element& a);
  // mask ? a : b
  static Element Select(uint64_t mask, const Element& a, const Element& b);

  static uint64_t Equal(const Element& a, const Element& b);
  uint64_t IsZero() const;

  // The Montgomery-form limbs, least significant first (tests and tables).
  const std::array<uint64_t, 4>& Limbs() const { return v_; }
  static constexpr Element FromMontgomeryLimbs(const std::array<uint64_t, 4>& limbs) {
    Element e;
    e.v_ = limbs;
    return e;
  }

 private:
  std::array<uint64_t, 4> v_{};
};

using FieldElement = Element<FieldModulus>;
using Scalar = Element<OrderModulus>;

// A point in projective coordinates; the identity is (0:1:0).
class Point {
 public:
  static Point Identity();
  static Point Generator();
  static Point FromAffine(const FieldElement& x, const FieldElement& y);

  // p + (x, y) for an affine (x, y) that is not the identity.
  static Point AddAffine(const Point& p, const FieldElement& x, const FieldElement& y);
  // mask ? a : b
  static Point Select(uint64_t mask, const Point& a, const Point& b);

  // All-ones when this point is the affine point (x, y). Constant time.
  uint64_t EqualsAffine(const FieldElement& x, const FieldElement& y) const;
  uint64_t IsIdentity() const;

  // The uncompressed encoding. The identity has none: it gives 0x04 and 64
  // zero bytes, which is never a point on the curve.
  PointBytes Bytes() const;

  FieldElement X, Y, Z;
};

// k * G for the 256-bit big-endian integer k (any value; the result is
// (k mod n) * G). Constant time in k.
Point ScalarBaseMult(std::span<const uint8_t, kScalarBytes> k);

// All-ones when (x, y) satisfies y^2 = x^3 - 3x + b. Constant time.
uint64_t IsOnCurve(const FieldElement& x, const FieldElement& y);

// Public-key check on public data: x and y below p and (x, y) on the curve.
bool IsValidPublicPoint(std::span<const uint8_t, kScalarBytes> x, std::span<const uint8_t, kScalarBytes> y);

// Private-key check: 1 <= d <= n - 1 and d * G == (x, y). Constant time in d;
// only the final yes or no is public. (x, y) must have passed
// IsValidPublicPoint. Comparing d * G with (x, y) in projective form
// (X == x*Z, Y == y*Z, Z != 0) is equivalent to comparing the two uncompressed
// encodings byte for byte, and saves the inversion.
bool PrivateKeyMatches(std::span<const uint8_t, kScalarBytes> d, std::span<const uint8_t, kScalarBytes> x,
                       std::span<const uint8_t, kScalarBytes> y);

// The constant-time core of PrivateKeyMatches: an all-ones mask on a match.
uint64_t PrivateKeyMatchesMask(std::span<const uint8_t, kScalarBytes> d, std::span<const uint8_t, kScalarBytes> x,
                               std::span<const uint8_t, kScalarBytes> y);

// The limb build in use: "x86-64 carries", "int128" or "portable".
std::string_view LimbArithmetic();

}  // namespace ostrel::p256

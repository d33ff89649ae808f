// The P-256 arithmetic against OpenSSL's as an oracle: base-point
// multiplication for edge and random scalars, every entry of the comb table,
// and the on-curve verdict for random, crafted and out-of-range points.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/nativehost/p256.h"
#include "tests/test_support.h"

namespace ostrel::p256 {
namespace {

// One deleter serves every OpenSSL handle here: overload resolution picks the matching free
// function from the pointer type, so a new handle type needs its own overload.
struct Freer {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
  void operator()(BIGNUM* b) const { BN_free(b); }
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
template <class T>
using Owned = std::unique_ptr<T, Freer>;

using testing::Hex;

// 64 hex digits as a 32-byte big-endian value.
Bytes32 fromHex(std::string_view hex) {
  const std::vector<uint8_t> bytes = testing::FromHex(hex);
  Bytes32 out{};
  // The length check is non-fatal because this function returns a value. The copy is therefore
  // bounded by the shorter length, and any bytes not filled stay zero.
  EXPECT_EQ(bytes.size(), out.size()) << hex;
  std::copy_n(bytes.begin(), std::min(bytes.size(), out.size()), out.begin());
  return out;
}

// Runs the same input through OpenSSL and the code under test. The group and scratch context are
// rebuilt for each test, and a failed allocation stops the test before its body runs.
class OpenSSLOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    group_.reset(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    ctx_.reset(BN_CTX_new());
    ASSERT_TRUE(group_ && ctx_);
  }

  // k * G as OpenSSL computes it, uncompressed; all zeros for the identity.
  PointBytes OpenSSLBaseMult(const Bytes32& k) {
    // The scalar is not reduced first: k may be n or larger, and both sides must then agree on the
    // point for k mod n.
    Owned<BIGNUM> bn(BN_bin2bn(k.data(), static_cast<int>(k.size()), nullptr));
    Owned<EC_POINT> r(EC_POINT_new(group_.get()));
    EXPECT_EQ(EC_POINT_mul(group_.get(), r.get(), bn.get(), nullptr, nullptr, ctx_.get()), 1);
    PointBytes out{};
    if (EC_POINT_is_at_infinity(group_.get(), r.get())) {
      // The identity has no affine coordinates to export, so it is written as 04 followed by 64
      // zero bytes, the form Point::Bytes is compared with.
      out[0] = 0x04;
      return out;
    }
    EXPECT_EQ(EC_POINT_point2oct(group_.get(), r.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(),
                                 ctx_.get()),
              out.size());
    return out;
  }

  // Whether OpenSSL takes 04 || x || y as a point of the curve.
  bool OpenSSLAccepts(const Bytes32& x, const Bytes32& y) {
    PointBytes enc;
    enc[0] = 0x04;
    std::memcpy(enc.data() + 1, x.data(), 32);
    std::memcpy(enc.data() + 33, y.data(), 32);
    Owned<EC_POINT> p(EC_POINT_new(group_.get()));
    // Decoding already refuses coordinates of p or more and points off the curve, so a failure
    // here is a verdict and not a test error.
    if (EC_POINT_oct2point(group_.get(), p.get(), enc.data(), enc.size(), ctx_.get()) != 1) {
      return false;
    }
    return EC_POINT_is_on_curve(group_.get(), p.get(), ctx_.get()) == 1;
  }

  void ExpectSameBaseMult(const Bytes32& k) {
    SCOPED_TRACE(Hex(k));
    PointBytes expected = OpenSSLBaseMult(k);
    Point mine = ScalarBaseMult(k);
    EXPECT_EQ(Hex(mine.Bytes()), Hex(expected));
  }

  Owned<EC_GROUP> group_;
  Owned<BN_CTX> ctx_;
};

// The group order n bounds scalars; the field prime p below bounds coordinates. They differ, so a
// value can be in range for one and not for the other.
constexpr const char* kOrderHex = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
constexpr const char* kPrimeHex = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";

// Big-endian subtraction, last byte first, with the borrow folded into what is left of small. For
// bytes ending 01 00 minus 1: 00 borrows and becomes ff, small becomes 1, and the next byte goes
// from 01 to 00. If v is less than small, the result wraps modulo 2^256.
Bytes32 minus(Bytes32 v, unsigned small) {
  for (int i = 31; i >= 0 && small; --i) {
    unsigned cur = v[static_cast<std::size_t>(i)];
    unsigned take = small & 0xff;
    small >>= 8;
    if (cur < take) {
      small += 1;
      cur += 256;
    }
    v[static_cast<std::size_t>(i)] = static_cast<uint8_t>(cur - take);
  }
  return v;
}

// Fills the last four bytes, lowest first: small(256) leaves byte 31 at 00 and sets byte 30 to 01.
Bytes32 small(unsigned v) {
  Bytes32 k{};
  for (int i = 31; i >= 28; --i, v >>= 8) k[static_cast<std::size_t>(i)] = static_cast<uint8_t>(v);
  return k;
}

TEST_F(OpenSSLOracle, EdgeScalars) {
  Bytes32 n = fromHex(kOrderHex);
  Bytes32 allOnes;
  allOnes.fill(0xff);
  Bytes32 highBit{};
  highBit[0] = 0x80;
  Bytes32 alternating;
  alternating.fill(0xaa);
  Bytes32 alternating2;
  alternating2.fill(0x55);
  Bytes32 zero{};
  // Zero and n must both give the identity, n - 1 gives the negated base point, and allOnes
  // exceeds n, so it also exercises reduction.
  std::vector<Bytes32> scalars = {zero,        small(1),         small(2),   small(3),      small(15),   small(16),
                                  small(17),   small(255),       small(256), small(0xffff), minus(n, 1), minus(n, 2),
                                  minus(n, 3), n /* identity */, allOnes,    highBit,       alternating, alternating2};
  for (const auto& k : scalars) ExpectSameBaseMult(k);
}

TEST_F(OpenSSLOracle, EveryTableEntry) {
  // The comb reads k in signed 6-bit windows. A scalar j * 2^(6i) with j in
  // 1..63 has one non-zero window: digit j (entry j) for j <= 32, else digit
  // j - 64 (entry 64 - j, negated) and a carry into window i + 1. Together
  // they reach every table entry in both signs.
  for (int i = 0; i < 43; ++i) {
    for (unsigned j = 1; j < 64; ++j) {
      Bytes32 k{};
      unsigned bit = 6 * static_cast<unsigned>(i);
      for (unsigned b = 0; b < 6; ++b) {
        // The top window starts at bit 252 and has four bits left, so bits 4 and 5 of j are
        // dropped there to stay inside the array. With i = 42, j = 17 gives the same scalar as j =
        // 1.
        if (((j >> b) & 1) == 0 || bit + b >= 256) continue;
        // Bit 0 is the low bit of byte 31. For i = 1, j = 5, bits 6 and 8 are set: byte 31 is 40
        // and byte 30 is 01, which is 320 = 5 * 64.
        k[31 - (bit + b) / 8] |= static_cast<uint8_t>(1u << ((bit + b) % 8));
      }
      ExpectSameBaseMult(k);
    }
  }
}

TEST_F(OpenSSLOracle, RandomScalars) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937_64 rng(20240601);
  for (int round = 0; round < 3000; ++round) {
    Bytes32 k;
    for (auto& b : k) b = static_cast<uint8_t>(rng());
    // Some with sparse bit patterns (few set bits, one run of ones).
    if (round % 10 == 1) {
      k.fill(0);
      k[rng() % 32] = static_cast<uint8_t>(1u << (rng() % 8));
    } else if (round % 10 == 2) {
      k.fill(0);
      std::size_t from = rng() % 32;
      // Gives 2^(8 * (32 - from)) - 1: 255 for from = 31, and a value above n for from = 0.
      for (std::size_t i = from; i < 32; ++i) k[i] = 0xff;
    }
    ExpectSameBaseMult(k);
  }
}

TEST_F(OpenSSLOracle, PrivateKeyMatchesAgreesWithDerivation) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 200; ++round) {
    Bytes32 d;
    for (auto& b : d) b = static_cast<uint8_t>(rng());
    PointBytes pub = OpenSSLBaseMult(d);
    std::span<const uint8_t, 32> x(pub.data() + 1, 32), y(pub.data() + 33, 32);
    Scalar s;
    // OpenSSL derives a point even for d >= n, so the coordinates fit d mod n. The key must still
    // be refused, as must zero, hence the expectation follows the range of d and not the point.
    bool inRange = Scalar::FromBytes(d, &s) != 0 && s.IsZero() == 0;
    EXPECT_EQ(PrivateKeyMatches(d, x, y), inRange);
    Bytes32 other = d;
    // Flipping the lowest bit moves d by exactly one, which changes the point, so the old
    // coordinates can never match.
    other[31] ^= 1;
    EXPECT_FALSE(PrivateKeyMatches(other, x, y));
  }
}

TEST_F(OpenSSLOracle, OnCurveVerdicts) {
  std::mt19937_64 rng(99);
  Bytes32 p = fromHex(kPrimeHex);
  for (int round = 0; round < 2000; ++round) {
    Bytes32 x, y;
    Bytes32 k;
    for (auto& b : k) b = static_cast<uint8_t>(rng());
    PointBytes good = OpenSSLBaseMult(k);
    std::memcpy(x.data(), good.data() + 1, 32);
    std::memcpy(y.data(), good.data() + 33, 32);
    // Cases 3 to 5 probe the range check: x = p would reduce to 0, and y is p, p - 1 or p - 2. A
    // coordinate of p or more must be refused, not reduced.
    switch (round % 6) {
      case 0:
        break;  // on the curve
      case 1:
        y[rng() % 32] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;  // one bit off
      case 2:
        for (auto& b : x) b = static_cast<uint8_t>(rng());
        break;  // random x
      case 3:
        x = p;
        break;  // x = p
      case 4:
        y = minus(p, static_cast<unsigned>(rng() % 3));
        break;  // y near p
      case 5:
        x.fill(0xff);
        break;  // above p
    }
    SCOPED_TRACE(Hex(x) + " " + Hex(y));
    // The expected verdict comes from OpenSSL and not from the case, since a changed point could
    // still land on the curve by chance.
    EXPECT_EQ(IsValidPublicPoint(x, y), OpenSSLAccepts(x, y));
  }
}

TEST_F(OpenSSLOracle, CraftedPoints) {
  // (0, sqrt(b)) exists on P-256; points with a coordinate of zero or p - 1.
  Bytes32 p = fromHex(kPrimeHex);
  // The last two y values add up to p, so they are the two roots for x = 0 and both points are
  // valid. (0, 0) is how the identity is encoded and must be refused.
  std::vector<std::pair<Bytes32, Bytes32>> points = {
      {Bytes32{}, Bytes32{}},
      {Bytes32{}, small(1)},
      {minus(p, 1), minus(p, 1)},
      {small(1), small(1)},
      {p, Bytes32{}},
      {Bytes32{}, fromHex("99b7a386f1d07c29dbcc42a27b5f9449abe3d50de25178e8d7407a95e8b06c0b")},
      {Bytes32{}, fromHex("66485c780e2f83d72433bd5d84a06bb6541c2af31dae871728bf856a174f93f4")},
  };
  for (const auto& [x, y] : points) {
    SCOPED_TRACE(Hex(x) + " " + Hex(y));
    EXPECT_EQ(IsValidPublicPoint(x, y), OpenSSLAccepts(x, y));
  }
}

// The field and scalar verbs against BIGNUM arithmetic.
TEST_F(OpenSSLOracle, FieldAndScalarVerbs) {
  std::mt19937_64 rng(3);
  for (const char* modulusHex : {kPrimeHex, kOrderHex}) {
    // Comparing pointers is enough, because the loop iterates over these same two constants.
    bool field = modulusHex == kPrimeHex;
    Owned<BIGNUM> m(nullptr);
    BIGNUM* raw = nullptr;
    ASSERT_GT(BN_hex2bn(&raw, modulusHex), 0);
    // BN_hex2bn allocates the number when given a null pointer; m takes ownership here.
    m.reset(raw);
    for (int round = 0; round < 500; ++round) {
      Bytes32 a, b;
      for (auto& v : a) v = static_cast<uint8_t>(rng());
      for (auto& v : b) v = static_cast<uint8_t>(rng());
      // The first two rounds pin edges: a as the largest valid value, then b as zero.
      if (round == 0) a = minus(fromHex(modulusHex), 1);
      if (round == 1) b = Bytes32{};
      Owned<BIGNUM> ba(BN_bin2bn(a.data(), 32, nullptr)), bb(BN_bin2bn(b.data(), 32, nullptr));
      bool aOk = BN_cmp(ba.get(), m.get()) < 0, bOk = BN_cmp(bb.get(), m.get()) < 0;
      auto expect = [&](const Bytes32& got, int (*op)(BIGNUM*, const BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*),
                        const char* name) {
        SCOPED_TRACE(name);
        Owned<BIGNUM> r(BN_new());
        ASSERT_EQ(op(r.get(), ba.get(), bb.get(), m.get(), ctx_.get()), 1);
        Bytes32 want{};
        // Pads on the left to 32 bytes, so results with leading zero bytes compare equal.
        ASSERT_EQ(BN_bn2binpad(r.get(), want.data(), 32), 32);
        EXPECT_EQ(Hex(got), Hex(want));
      };
      // The argument carries just the type, so one body checks both FieldElement and Scalar.
      auto run = [&](auto tag) {
        using E = decltype(tag);
        E ea, eb;
        EXPECT_EQ(E::FromBytes(a, &ea) != 0, aOk);
        EXPECT_EQ(E::FromBytes(b, &eb) != 0, bOk);
        // The arithmetic needs both inputs below the modulus. A refused a must also leave its
        // output zero.
        if (!aOk || !bOk) {
          if (!aOk) {
            EXPECT_NE(ea.IsZero(), 0u);
          }
          return;
        }
        EXPECT_EQ(Hex(ea.ToBytes()), Hex(a));
        expect(E::Add(ea, eb).ToBytes(), BN_mod_add, "add");
        expect(E::Sub(ea, eb).ToBytes(), BN_mod_sub, "sub");
        expect(E::Mul(ea, eb).ToBytes(), BN_mod_mul, "mul");
        EXPECT_EQ(Hex(E::Square(ea).ToBytes()), Hex(E::Mul(ea, ea).ToBytes()));
        E inv = E::Invert(ea);
        // Zero has no inverse, and Invert must return zero for it. Other values are checked by
        // multiplying back to one.
        if (ea.IsZero()) {
          EXPECT_NE(inv.IsZero(), 0u);
        } else {
          EXPECT_NE(E::Equal(E::Mul(inv, ea), E::One()), 0u);
        }
        // The selector is a full mask: all ones takes the first operand, zero the second.
        EXPECT_EQ(Hex(E::Select(~uint64_t{0}, ea, eb).ToBytes()), Hex(a));
        EXPECT_EQ(Hex(E::Select(0, ea, eb).ToBytes()), Hex(b));
      };
      if (field) {
        run(FieldElement{});
      } else {
        run(Scalar{});
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::p256

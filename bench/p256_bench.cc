// P-256 speed, here against OpenSSL in the same run: deriving d * G and
// comparing it with the key's (x, y), and the on-curve test of a public point.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "internal/nativehost/record.h"
#include "tests/typical_record.h"

#include "internal/nativehost/p256.h"

namespace {

namespace p256 = ostrel::p256;

constexpr int kKeys = 64;  // distinct key pairs, cycled through

struct KeyPair {
  p256::Bytes32 d;
  p256::PointBytes pub;
};

// Random key pairs; public points derived by OpenSSL.
const std::vector<KeyPair>& keyPairs() {
  static const std::vector<KeyPair> pairs = [] {
    std::vector<KeyPair> out(kKeys);
    std::mt19937_64 rng(1);
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    BN_CTX* ctx = BN_CTX_new();
    EC_POINT* r = EC_POINT_new(group);
    for (auto& kp : out) {
      for (auto& b : kp.d) b = static_cast<uint8_t>(rng());
      kp.d[0] &= 0x7f;  // below n
      BIGNUM* bn = BN_bin2bn(kp.d.data(), 32, nullptr);
      EC_POINT_mul(group, r, bn, nullptr, nullptr, ctx);
      EC_POINT_point2oct(group, r, POINT_CONVERSION_UNCOMPRESSED, kp.pub.data(), kp.pub.size(), ctx);
      BN_free(bn);
    }
    EC_POINT_free(r);
    BN_CTX_free(ctx);
    EC_GROUP_free(group);
    return out;
  }();
  return pairs;
}

std::span<const uint8_t, 32> xOf(const KeyPair& kp) { return std::span<const uint8_t, 32>(kp.pub.data() + 1, 32); }
std::span<const uint8_t, 32> yOf(const KeyPair& kp) { return std::span<const uint8_t, 32>(kp.pub.data() + 33, 32); }

struct OpenSSL {
  OpenSSL() : group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)), ctx(BN_CTX_new()) {}
  ~OpenSSL() {
    BN_CTX_free(ctx);
    EC_GROUP_free(group);
  }
  EC_GROUP* group;
  BN_CTX* ctx;
};

// --- deriving d * G and comparing it with (x, y) ------------------------------

void BM_Ostrel_PrivateKeyMatches(benchmark::State& state) {
  state.SetLabel(std::string(p256::LimbArithmetic()));
  const auto& pairs = keyPairs();
  std::size_t i = 0;
  for (auto _ : state) {
    const KeyPair& kp = pairs[i++ % pairs.size()];
    bool ok = p256::PrivateKeyMatches(kp.d, xOf(kp), yOf(kp));
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_Ostrel_PrivateKeyMatches);

// d * G to the 65-byte encoding (includes the field inversion).
void BM_Ostrel_ScalarBaseMultBytes(benchmark::State& state) {
  const auto& pairs = keyPairs();
  std::size_t i = 0;
  for (auto _ : state) {
    p256::PointBytes out = p256::ScalarBaseMult(pairs[i++ % pairs.size()].d).Bytes();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Ostrel_ScalarBaseMultBytes);

// OpenSSL: d as a BIGNUM, EC_POINT_mul of the generator, then EC_POINT_cmp
// with the public point (parsed beforehand).
void BM_OpenSSL_MulAndCompare(benchmark::State& state) {
  OpenSSL ossl;
  const auto& pairs = keyPairs();
  std::vector<EC_POINT*> pubs;
  for (const auto& kp : pairs) {
    EC_POINT* p = EC_POINT_new(ossl.group);
    EC_POINT_oct2point(ossl.group, p, kp.pub.data(), kp.pub.size(), ossl.ctx);
    pubs.push_back(p);
  }
  EC_POINT* r = EC_POINT_new(ossl.group);
  BIGNUM* d = BN_new();
  std::size_t i = 0;
  for (auto _ : state) {
    std::size_t k = i++ % pairs.size();
    BN_bin2bn(pairs[k].d.data(), 32, d);
    EC_POINT_mul(ossl.group, r, d, nullptr, nullptr, ossl.ctx);
    bool ok = EC_POINT_cmp(ossl.group, r, pubs[k], ossl.ctx) == 0;
    benchmark::DoNotOptimize(ok);
  }
  BN_free(d);
  EC_POINT_free(r);
  for (EC_POINT* p : pubs) EC_POINT_free(p);
}
BENCHMARK(BM_OpenSSL_MulAndCompare);

// OpenSSL: EC_POINT_mul of the generator to the 65-byte encoding.
void BM_OpenSSL_MulBytes(benchmark::State& state) {
  OpenSSL ossl;
  const auto& pairs = keyPairs();
  EC_POINT* r = EC_POINT_new(ossl.group);
  BIGNUM* d = BN_new();
  std::array<uint8_t, 65> out;
  std::size_t i = 0;
  for (auto _ : state) {
    BN_bin2bn(pairs[i++ % pairs.size()].d.data(), 32, d);
    EC_POINT_mul(ossl.group, r, d, nullptr, nullptr, ossl.ctx);
    EC_POINT_point2oct(ossl.group, r, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), ossl.ctx);
    benchmark::DoNotOptimize(out);
  }
  BN_free(d);
  EC_POINT_free(r);
}
BENCHMARK(BM_OpenSSL_MulBytes);

// --- the on-curve test of a public point ---------------------------------------

void BM_Ostrel_IsValidPublicPoint(benchmark::State& state) {
  const auto& pairs = keyPairs();
  std::size_t i = 0;
  for (auto _ : state) {
    const KeyPair& kp = pairs[i++ % pairs.size()];
    bool ok = p256::IsValidPublicPoint(xOf(kp), yOf(kp));
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_Ostrel_IsValidPublicPoint);

// OpenSSL: parse the uncompressed point (which checks the range and the curve
// equation) and test it on the curve.
void BM_OpenSSL_OnCurve(benchmark::State& state) {
  OpenSSL ossl;
  const auto& pairs = keyPairs();
  EC_POINT* p = EC_POINT_new(ossl.group);
  std::size_t i = 0;
  for (auto _ : state) {
    const KeyPair& kp = pairs[i++ % pairs.size()];
    bool ok = EC_POINT_oct2point(ossl.group, p, kp.pub.data(), kp.pub.size(), ossl.ctx) == 1 &&
              EC_POINT_is_on_curve(ossl.group, p, ossl.ctx) == 1;
    benchmark::DoNotOptimize(ok);
  }
  EC_POINT_free(p);
}
BENCHMARK(BM_OpenSSL_OnCurve);

// --- ValidateValue --------------------------------------------------------------
// A typical record: agent key pair, owner verification key, token, address
// and labels; the whole record check including both curve checks.
using ostrel::testing::kTypicalRecord;

void BM_ValidateValue_TypicalRecord(benchmark::State& state) {
  if (!ostrel::ValidateValue(kTypicalRecord).ok()) {
    state.SkipWithError("the typical record is refused");
    return;
  }
  for (auto _ : state) {
    auto result = ostrel::ValidateValue(kTypicalRecord);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTypicalRecord.size()));
}
BENCHMARK(BM_ValidateValue_TypicalRecord);

}  // namespace

BENCHMARK_MAIN();

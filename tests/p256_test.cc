// The P-256 checks against the public vectors: Wycheproof secp256r1 points
// and JWKs, NIST CAVP public-key validation (PKV) and key pairs (KeyPair).
// Every point is judged through checkJWK on a key object built from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/nativehost/base64url.h"
#include "internal/nativehost/json.h"
#include "internal/nativehost/jwk.h"
#include "internal/nativehost/p256.h"
#include "tests/test_support.h"

namespace ostrel {
namespace {

using testing::FromHex;

// Big-endian bytes without leading zero bytes, then left-padded to 32 when
// shorter (a 257-bit CAVP coordinate keeps its 33 bytes).
std::vector<uint8_t> coordinate(std::string_view hex) {
  std::string even(hex.size() % 2, '0');
  even.append(hex);
  std::vector<uint8_t> v = FromHex(even);
  while (v.size() > 32 && v.front() == 0) v.erase(v.begin());
  while (v.size() < 32) v.insert(v.begin(), 0);
  return v;
}

JsonValue jwk(const std::vector<uint8_t>& x, const std::vector<uint8_t>& y, const std::vector<uint8_t>* d = nullptr) {
  JsonValue key = JsonValue::Object();
  key.Set("kty", JsonValue::String("EC"));
  key.Set("crv", JsonValue::String("P-256"));
  key.Set("x", JsonValue::String(Base64UrlEncode(x)));
  key.Set("y", JsonValue::String(Base64UrlEncode(y)));
  if (d != nullptr) key.Set("d", JsonValue::String(Base64UrlEncode(*d)));
  return key;
}

// "" on acceptance, else the message.
std::string verdict(const JsonValue& key, KeyMode mode) {
  HostResult<const JsonValue*> r = checkJWK(key, mode);
  if (r.ok()) {
    EXPECT_EQ(r.value(), &key);
    return "";
  }
  EXPECT_EQ(r.error().Code(), kInvalidValue);
  return r.error().Message();
}

JsonValue readJson(std::string_view relative) {
  const std::string text = testing::ReadVectorFile(relative);
  HostResult<JsonValue> parsed = StrictJSON(text);
  EXPECT_TRUE(parsed.ok()) << relative;
  return parsed.ok() ? std::move(parsed).value() : JsonValue();
}

// Calls f(test) for every test object of a Wycheproof file.
template <class F>
int forEachWycheproofTest(const JsonValue& file, F f) {
  int count = 0;
  const JsonValue* groups = file.Find("testGroups");
  if (groups == nullptr) return 0;
  for (const JsonValue& group : groups->Elements()) {
    const JsonValue* tests = group.Find("tests");
    if (tests == nullptr) continue;
    for (const JsonValue& test : tests->Elements()) {
      f(test);
      ++count;
    }
  }
  return count;
}

std::string testName(const JsonValue& test) {
  const JsonValue* id = test.Find("tcId");
  const JsonValue* comment = test.Find("comment");
  return "tcId " + std::string(id ? id->Text() : "?") + ": " + std::string(comment ? comment->Text() : "");
}

bool hasFlag(const JsonValue& test, std::string_view flag) {
  const JsonValue* flags = test.Find("flags");
  if (flags == nullptr) return false;
  for (const JsonValue& f : flags->Elements()) {
    if (f.Text() == flag) return true;
  }
  return false;
}

// A copy of a Wycheproof JWK without its "kid" member (which the key rules
// refuse in every mode).
JsonValue withoutKid(const JsonValue& key) {
  JsonValue copy = JsonValue::Object();
  for (const JsonValue::Member& m : key.Members()) {
    if (m.name != "kid") copy.Set(m.name, m.value);
  }
  return copy;
}

TEST(P256Vectors, WycheproofUncompressedPoints) {
  JsonValue file = readJson("wycheproof/testvectors_v1/ecdh_secp256r1_ecpoint_test.json");
  int judged = 0;
  forEachWycheproofTest(file, [&](const JsonValue& test) {
    std::string_view pub = test.Find("public")->Text();
    if (pub.size() != 2 * p256::kPointBytes || pub.substr(0, 2) != "04") return;  // not uncompressed
    SCOPED_TRACE(testName(test));
    std::vector<uint8_t> bytes = FromHex(pub);
    JsonValue key = jwk({bytes.begin() + 1, bytes.begin() + 33}, {bytes.begin() + 33, bytes.end()});
    std::string_view result = test.Find("result")->Text();
    if (result == "valid") {
      EXPECT_EQ(verdict(key, KeyMode::kAgentPublic), "");
    } else {
      ASSERT_EQ(result, "invalid");
      ASSERT_TRUE(hasFlag(test, "InvalidCurveAttack"));
      EXPECT_EQ(verdict(key, KeyMode::kAgentPublic), kMsgKeyCoordinates);
    }
    ++judged;
  });
  EXPECT_GT(judged, 300);
}

TEST(P256Vectors, WycheproofWebCryptoKeys) {
  JsonValue file = readJson("wycheproof/testvectors_v1/ecdh_secp256r1_webcrypto_test.json");
  std::vector<JsonValue> privateKeys;
  forEachWycheproofTest(file, [&](const JsonValue& test) {
    SCOPED_TRACE(testName(test));
    JsonValue pub = withoutKid(*test.Find("public"));
    JsonValue priv = withoutKid(*test.Find("private"));
    // The tests' own private keys are all valid pairs.
    EXPECT_EQ(verdict(priv, KeyMode::kAgentPrivate), "");
    privateKeys.push_back(priv);
    std::string_view result = test.Find("result")->Text();
    if (result == "valid") {
      EXPECT_EQ(verdict(pub, KeyMode::kAgentPublic), "");
    } else if (hasFlag(test, "WrongCurve") || hasFlag(test, "ModifiedGroup")) {
      EXPECT_EQ(verdict(pub, KeyMode::kAgentPublic), kMsgKeyNotP256);
    } else {
      ASSERT_TRUE(hasFlag(test, "InvalidCurveAttack") || hasFlag(test, "ModifiedPublicPoint"));
      EXPECT_EQ(verdict(pub, KeyMode::kAgentPublic), kMsgKeyCoordinates);
    }
  });
  ASSERT_GT(privateKeys.size(), 300u);
  // The scalar of one key with the coordinates of the next.
  for (std::size_t i = 0; i + 1 < privateKeys.size(); i += 7) {
    JsonValue mixed = privateKeys[i + 1];
    mixed.Set("d", *privateKeys[i].Find("d"));
    if (*mixed.Find("x") == *privateKeys[i].Find("x")) continue;  // the same key twice
    SCOPED_TRACE(i);
    EXPECT_EQ(verdict(mixed, KeyMode::kAgentPrivate), kMsgPrivateKeyMismatch);
  }
}

TEST(P256Vectors, NistPublicKeyValidation) {
  auto records = testing::ReadCavpRecords("nist-cavp/FIPS_186-2/PKV_P-256.rsp");
  ASSERT_EQ(records.size(), 12u);
  for (const auto& rec : records) {
    SCOPED_TRACE(rec.at("Qx") + " " + rec.at("Qy") + " " + rec.at("Result"));
    std::vector<uint8_t> x = coordinate(rec.at("Qx")), y = coordinate(rec.at("Qy"));
    JsonValue key = jwk(x, y);
    const std::string& result = rec.at("Result");
    if (result.rfind("P", 0) == 0) {
      EXPECT_EQ(verdict(key, KeyMode::kAgentPublic), "");
    } else if (result.rfind("F (2", 0) == 0) {
      EXPECT_EQ(verdict(key, KeyMode::kAgentPublic), kMsgKeyCoordinates);
    } else {
      ASSERT_EQ(result.rfind("F (1", 0), 0u);
      // A 257-bit coordinate has no 32-byte field: the key material step
      // refuses its 33-byte encoding before the point is looked at.
      ASSERT_TRUE(x.size() > 32 || y.size() > 32);
      EXPECT_EQ(verdict(key, KeyMode::kAgentPublic), kMsgKeyMaterial);
    }
  }
}

TEST(P256Vectors, NistKeyPairs) {
  std::vector<testing::CavpRecord> pairs;
  for (const char* file : {"nist-cavp/FIPS_186-2/KeyPair_P-256.rsp", "nist-cavp/FIPS_186-3/KeyPair_P-256.rsp"}) {
    for (auto& rec : testing::ReadCavpRecords(file)) {
      if (rec.count("d")) pairs.push_back(rec);
    }
  }
  ASSERT_EQ(pairs.size(), 20u);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& rec = pairs[i];
    SCOPED_TRACE(rec.at("d"));
    std::vector<uint8_t> d = coordinate(rec.at("d"));
    std::vector<uint8_t> x = coordinate(rec.at("Qx")), y = coordinate(rec.at("Qy"));
    EXPECT_EQ(verdict(jwk(x, y, &d), KeyMode::kAgentPrivate), "");
    EXPECT_EQ(verdict(jwk(x, y), KeyMode::kAgentPublic), "");
    // The scalar of the next pair.
    std::vector<uint8_t> other = coordinate(pairs[(i + 1) % pairs.size()].at("d"));
    EXPECT_EQ(verdict(jwk(x, y, &other), KeyMode::kAgentPrivate), kMsgPrivateKeyMismatch);
    // And d*G itself, encoded.
    std::span<const uint8_t, 32> ds(d.data(), 32);
    p256::PointBytes derived = p256::ScalarBaseMult(ds).Bytes();
    EXPECT_EQ(std::vector<uint8_t>(derived.begin() + 1, derived.begin() + 33), x);
    EXPECT_EQ(std::vector<uint8_t>(derived.begin() + 33, derived.end()), y);
  }
}

}  // namespace
}  // namespace ostrel

// checkJWK and keyBytes: each rule, the order of the steps (the first failing
// step names the message) and the three modes; the strict base64url codec.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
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

// Goes from hex to the form a JWK carries. A 64-digit hex constant is 32 bytes and gives 43
// characters without padding: 42 characters hold 252 bits, and the last one holds the remaining 4
// bits plus 2 spare bits that must be zero.
std::string b64(std::string_view hex) { return Base64UrlEncode(FromHex(hex)); }

// The key pairs of the NIST CAVP KeyPair file, in file order.
std::vector<testing::CavpRecord> nistPairs() {
  // The order of the file is kept because placeholders() takes the first two entries as two
  // different key pairs. A changed order would change the vectors under test without breaking a
  // rule.
  std::vector<testing::CavpRecord> pairs;
  for (testing::CavpRecord& record : testing::ReadCavpRecords("nist-cavp/FIPS_186-3/KeyPair_P-256.rsp")) {
    // Records without a private scalar are not key pairs and are dropped here, so that every entry
    // of the result has a "d" for %D% and %D2%.
    if (record.count("d") > 0) pairs.push_back(std::move(record));
  }
  return pairs;
}

// The prime p of the P-256 field. Coordinates run from 0 to p - 1, so p is the smallest 32-byte
// value that is out of range for x or y.
constexpr const char* kP = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
// The order n of the P-256 base point. Private scalars run from 1 to n - 1, so n is the smallest
// value above that range.
constexpr const char* kN = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
// The largest valid private scalar, one less than kN: the last byte is 50 where kN has 51.
// Together with kN it pins the upper bound from both sides.
constexpr const char* kNMinus1 = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550";
// Larger than both p and n but still exactly 32 bytes. It therefore decodes as a well-formed field
// and has to be refused by the later range checks, not by the decoder.
constexpr const char* kAllFF = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";
// Also a well-formed 32-byte field. As a scalar it is below the range that starts at 1, and as the
// pair (0, 0) it is not a point of the curve.
constexpr const char* kZero = "0000000000000000000000000000000000000000000000000000000000000000";

// Placeholders in the case texts, filled from the vectors and from the
// curve: %X% %Y% %D% (a NIST pair), %D2% %X2% %Y2% (another pair), %NX% %NY%
// (the point (n-1) * G), and the bad encodings of x.
std::map<std::string, std::string> placeholders() {
  std::vector<testing::CavpRecord> pairs = nistPairs();
  // EXPECT and not ASSERT, because ASSERT macros return without a value and this function returns
  // a map. The empty map on the next line tells the callers, which stop through their own
  // ASSERT_FALSE(values.empty()).
  EXPECT_GE(pairs.size(), 2u);
  if (pairs.size() < 2) return {};
  std::map<std::string, std::string> m;
  m["%X%"] = b64(pairs[0]["Qx"]);
  m["%Y%"] = b64(pairs[0]["Qy"]);
  m["%D%"] = b64(pairs[0]["d"]);
  // The second pair supplies values that are well formed but belong to another key: X with Y2 is a
  // point off the curve, and D2 with X and Y is a valid scalar for the wrong point.
  m["%X2%"] = b64(pairs[1]["Qx"]);
  m["%Y2%"] = b64(pairs[1]["Qy"]);
  m["%D2%"] = b64(pairs[1]["d"]);
  // The vector is named so that its bytes outlive the fixed-size span that ScalarBaseMult reads on
  // the next line.
  std::vector<uint8_t> n1 = FromHex(kNMinus1);
  // (n-1) * G is the negative of G, so it has the x of the base point and the y negated modulo p.
  // It gives a matching public point for the largest scalar, which no vector from the file is sure
  // to offer.
  p256::PointBytes np = p256::ScalarBaseMult(std::span<const uint8_t, 32>(n1.data(), 32)).Bytes();
  // The point bytes are in uncompressed form: one format byte at offset 0, x at offsets 1 to 32
  // and y at offsets 33 to 64. Hence the + 1 here and the + 33 for y.
  m["%NX%"] = Base64UrlEncode(std::span<const uint8_t>(np.data() + 1, 32));
  m["%NY%"] = Base64UrlEncode(std::span<const uint8_t>(np.data() + 33, 32));
  m["%NM1%"] = b64(kNMinus1);
  m["%N%"] = b64(kN);
  m["%P%"] = b64(kP);
  m["%FF%"] = b64(kAllFF);
  m["%ZERO%"] = b64(kZero);
  std::string x = m["%X%"];
  // 42 characters are ten groups of four plus two, which decode to 31 bytes at most: one byte
  // short of a field.
  m["%X42%"] = x.substr(0, 42);
  // 44 characters are eleven full groups and decode cleanly to 33 bytes. The codec has no reason
  // to refuse them, so this value needs the check on the field's length.
  m["%X44%"] = x + "A";
  // One = brings the 43 characters to a multiple of four, the way padded base64 is written. The
  // strict codec takes no padding, even where it would be correct.
  m["%XPAD%"] = x + "=";
  // The character is replaced and not inserted, so the length stays 43 and the alphabet is what
  // the decoder must object to. The same holds for the slash below: + and / belong to standard
  // base64, where base64url has - and _.
  m["%XPLUS%"] = x;
  m["%XPLUS%"][0] = '+';
  m["%XSLASH%"] = x;
  m["%XSLASH%"][0] = '/';
  // The last character carries 2 spare bits; set the lowest one.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // A canonical last character has its two low bits clear, so its index is a multiple of 4 and at
  // most 60. Adding 1 stays inside the alphabet: A (0) becomes B (1), 8 (60) becomes 9 (61). A
  // lenient decoder would give the same 32 bytes for both spellings, so one key would have several
  // texts.
  m["%XBITS%"] = x.substr(0, 42) + alphabet[alphabet.find(x[42]) + 1];
  return m;
}

// Replaces each placeholder wherever it occurs. Names are closed by a second percent sign, so %X%
// does not match inside %X42% and the order of the map does not matter. A name that is not in the
// map stays in the text as it is.
std::string fill(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    // The search starts again from the beginning after each replacement. That ends because the
    // values hold no percent sign and so cannot bring a placeholder back.
    for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
  }
  return text;
}

// Key objects start from these and add or change members.
#define PRIV R"("kty":"EC","crv":"P-256","x":"%X%","y":"%Y%","d":"%D%")"
// A macro, since only string literals are joined by the compiler. It has no braces: a case writes
// the opening brace, then this, then either the closing brace or a literal that begins with a
// comma and a further member.
#define PUB R"("kty":"EC","crv":"P-256","x":"%X%","y":"%Y%")"

// One key text with the mode it is checked in. Cases that break two rules at once fix the order of
// the steps, since the message of the earlier step must come out: an extra member together with a
// short x gives kMsgKeyMember, not kMsgKeyMaterial.
struct Case {
  const char* name;
  KeyMode mode;
  // Still holds placeholders; fill() puts the values in before the text is parsed.
  const char* json;
  std::string_view message;  // empty: accepted
};

// clang-format off
const Case kCases[] = {
  // name                                   mode            key (JSON)                                                          message
  // 1. kind and curve
  {"null",                                  KeyMode::kAgentPublic,        "null",                                                             kMsgKeyNotP256},
  {"string",                                KeyMode::kAgentPublic,        R"("EC")",                                                          kMsgKeyNotP256},
  {"array",                                 KeyMode::kAgentPrivate,       "[" "{" PRIV "}" "]",                                               kMsgKeyNotP256},
  {"kty lower case",                        KeyMode::kAgentPublic,        R"({"kty":"ec","crv":"P-256","x":"%X%","y":"%Y%"})",                kMsgKeyNotP256},
  {"kty a number",                          KeyMode::kAgentPublic,        R"({"kty":1,"crv":"P-256","x":"%X%","y":"%Y%"})",                   kMsgKeyNotP256},
  {"crv without hyphen",                    KeyMode::kAgentPublic,        R"({"kty":"EC","crv":"P256","x":"%X%","y":"%Y%"})",                 kMsgKeyNotP256},
  {"crv another curve",                     KeyMode::kOwnerVerification,  R"({"kty":"EC","crv":"P-384","x":"%X%","y":"%Y%"})",                kMsgKeyNotP256},
  {"crv missing",                           KeyMode::kAgentPublic,        R"({"kty":"EC","x":"%X%","y":"%Y%"})",                              kMsgKeyNotP256},
  {"kty missing",                           KeyMode::kAgentPrivate,       R"({"crv":"P-256","x":"%X%","y":"%Y%","d":"%D%"})",                 kMsgKeyNotP256},
  {"wrong kty before extra member",         KeyMode::kAgentPublic,        R"({"kty":"RSA","crv":"P-256","x":"%X%","y":"%Y%","alg":"ES256"})", kMsgKeyNotP256},
  // 2. member names
  {"alg before invalid x",                  KeyMode::kAgentPublic,        R"({"kty":"EC","crv":"P-256","x":"%X42%","y":"%Y%","alg":"ES256"})", kMsgKeyMember},
  {"kid in private key",                    KeyMode::kAgentPrivate,       "{" PRIV R"(,"kid":"1"})",                                          kMsgKeyMember},
  {"use in owner key",                      KeyMode::kOwnerVerification,  "{" PUB R"(,"use":"sig"})",                                         kMsgKeyMember},
  {"d in public key",                       KeyMode::kAgentPublic,        "{" PRIV "}",                                                       kMsgKeyMember},
  {"d in owner key",                        KeyMode::kOwnerVerification,  "{" PRIV "}",                                                       kMsgKeyMember},
  {"name differs in case",                  KeyMode::kAgentPublic,        "{" PUB R"(,"Ext":true})",                                          kMsgKeyMember},
  // 3. key material, x then y then d
  {"private key without d",                 KeyMode::kAgentPrivate,       "{" PUB "}",                                                        kMsgKeyMaterial},
  {"x missing",                             KeyMode::kAgentPublic,        R"({"kty":"EC","crv":"P-256","y":"%Y%"})",                          kMsgKeyMaterial},
  {"y missing",                             KeyMode::kAgentPublic,        R"({"kty":"EC","crv":"P-256","x":"%X%"})",                          kMsgKeyMaterial},
  {"x a number",                            KeyMode::kAgentPublic,        R"({"kty":"EC","crv":"P-256","x":1,"y":"%Y%"})",                    kMsgKeyMaterial},
  {"x of 42 characters",                    KeyMode::kAgentPublic,        R"({"kty":"EC","crv":"P-256","x":"%X42%","y":"%Y%"})",              kMsgKeyMaterial},
  {"x of 44 characters",                    KeyMode::kAgentPublic,        R"({"kty":"EC","crv":"P-256","x":"%X44%","y":"%Y%"})",              kMsgKeyMaterial},
  {"x padded",                              KeyMode::kAgentPublic,        R"({"kty":"EC","crv":"P-256","x":"%XPAD%","y":"%Y%"})",             kMsgKeyMaterial},
  {"x with +",                              KeyMode::kAgentPublic,        R"({"kty":"EC","crv":"P-256","x":"%XPLUS%","y":"%Y%"})",            kMsgKeyMaterial},
  {"x with /",                              KeyMode::kAgentPublic,        R"({"kty":"EC","crv":"P-256","x":"%XSLASH%","y":"%Y%"})",           kMsgKeyMaterial},
  {"x with spare bits set",                 KeyMode::kAgentPublic,        R"({"kty":"EC","crv":"P-256","x":"%XBITS%","y":"%Y%"})",            kMsgKeyMaterial},
  {"y with spare bits set",                 KeyMode::kOwnerVerification,  R"({"kty":"EC","crv":"P-256","x":"%X%","y":"%XBITS%"})",            kMsgKeyMaterial},
  {"d of 42 characters",                    KeyMode::kAgentPrivate,       R"({"kty":"EC","crv":"P-256","x":"%X%","y":"%Y%","d":"%X42%"})",    kMsgKeyMaterial},
  {"d null",                                KeyMode::kAgentPrivate,       R"({"kty":"EC","crv":"P-256","x":"%X%","y":"%Y%","d":null})",       kMsgKeyMaterial},
  {"invalid x before invalid ext",          KeyMode::kAgentPublic,        R"({"kty":"EC","crv":"P-256","x":"%XPAD%","y":"%Y%","ext":1})",     kMsgKeyMaterial},
  {"invalid d before off-curve point",      KeyMode::kAgentPrivate,       R"({"kty":"EC","crv":"P-256","x":"%X%","y":"%Y2%","d":"%XBITS%"})", kMsgKeyMaterial},
  // 4. ext
  {"ext true",                              KeyMode::kAgentPrivate,       "{" PRIV R"(,"ext":true})",                                         ""},
  {"ext false",                             KeyMode::kOwnerVerification,  "{" PUB R"(,"ext":false})",                                         ""},
  {"ext a string",                          KeyMode::kAgentPublic,        "{" PUB R"(,"ext":"true"})",                                        kMsgKeyMetadata},
  {"ext a number",                          KeyMode::kAgentPublic,        "{" PUB R"(,"ext":1})",                                             kMsgKeyMetadata},
  {"ext null",                              KeyMode::kAgentPrivate,       "{" PRIV R"(,"ext":null})",                                         kMsgKeyMetadata},
  {"bad ext before bad key_ops",            KeyMode::kAgentPublic,        "{" PUB R"(,"ext":null,"key_ops":"verify"})",                       kMsgKeyMetadata},
  // 5. key_ops
  {"key_ops empty, private",                KeyMode::kAgentPrivate,       "{" PRIV R"(,"key_ops":[]})",                                       ""},
  {"key_ops empty, public",                 KeyMode::kAgentPublic,        "{" PUB R"(,"key_ops":[]})",                                        ""},
  {"key_ops empty, owner",                  KeyMode::kOwnerVerification,  "{" PUB R"(,"key_ops":[]})",                                        ""},
  {"deriveBits twice",                      KeyMode::kAgentPrivate,       "{" PRIV R"(,"key_ops":["deriveBits","deriveBits"]})",              ""},
  {"deriveKey and deriveBits",              KeyMode::kAgentPublic,        "{" PUB R"(,"key_ops":["deriveKey","deriveBits"]})",                ""},
  {"verify for the owner",                  KeyMode::kOwnerVerification,  "{" PUB R"(,"key_ops":["verify","verify"]})",                       ""},
  {"verify for an agent key",               KeyMode::kAgentPublic,        "{" PUB R"(,"key_ops":["verify"]})",                                kMsgKeyUsage},
  {"deriveKey for the owner",               KeyMode::kOwnerVerification,  "{" PUB R"(,"key_ops":["deriveKey"]})",                             kMsgKeyUsage},
  {"verify and another for the owner",      KeyMode::kOwnerVerification,  "{" PUB R"(,"key_ops":["verify","sign"]})",                         kMsgKeyUsage},
  {"bare string",                           KeyMode::kOwnerVerification,  "{" PUB R"(,"key_ops":"verify"})",                                  kMsgKeyUsage},
  {"key_ops null",                          KeyMode::kAgentPrivate,       "{" PRIV R"(,"key_ops":null})",                                     kMsgKeyUsage},
  {"element a number",                      KeyMode::kAgentPublic,        "{" PUB R"(,"key_ops":[1]})",                                       kMsgKeyUsage},
  {"element differs in case",               KeyMode::kAgentPublic,        "{" PUB R"(,"key_ops":["derivebits"]})",                            kMsgKeyUsage},
  {"bad key_ops before off-curve point",    KeyMode::kAgentPublic,        R"({"kty":"EC","crv":"P-256","x":"%X%","y":"%Y2%","key_ops":["sign"]})", kMsgKeyUsage},
  // 6. the public point
  {"x all ones",                            KeyMode::kAgentPublic,        R"({"kty":"EC","crv":"P-256","x":"%FF%","y":"%Y%"})",               kMsgKeyCoordinates},
  {"x equal to p",                          KeyMode::kOwnerVerification,  R"({"kty":"EC","crv":"P-256","x":"%P%","y":"%Y%"})",                kMsgKeyCoordinates},
  {"y equal to p",                          KeyMode::kAgentPublic,        R"({"kty":"EC","crv":"P-256","x":"%X%","y":"%P%"})",                kMsgKeyCoordinates},
  {"off the curve",                         KeyMode::kAgentPublic,        R"({"kty":"EC","crv":"P-256","x":"%X%","y":"%Y2%"})",               kMsgKeyCoordinates},
  {"zero point",                            KeyMode::kAgentPublic,        R"({"kty":"EC","crv":"P-256","x":"%ZERO%","y":"%ZERO%"})",          kMsgKeyCoordinates},
  {"off-curve point of a private key",      KeyMode::kAgentPrivate,       R"({"kty":"EC","crv":"P-256","x":"%X%","y":"%Y2%","d":"%D%"})",     kMsgKeyCoordinates},
  // 7. public keys end here
  {"valid public key",                      KeyMode::kAgentPublic,        "{" PUB "}",                                                        ""},
  {"valid public key as owner key",         KeyMode::kOwnerVerification,  "{" PUB "}",                                                        ""},
  {"(n-1)G public",                         KeyMode::kAgentPublic,        R"({"kty":"EC","crv":"P-256","x":"%NX%","y":"%NY%"})",              ""},
  // 8. the private scalar
  {"valid private key",                     KeyMode::kAgentPrivate,       "{" PRIV "}",                                                       ""},
  {"d = n - 1",                             KeyMode::kAgentPrivate,       R"({"kty":"EC","crv":"P-256","x":"%NX%","y":"%NY%","d":"%NM1%"})",  ""},
  {"d zero",                                KeyMode::kAgentPrivate,       R"({"kty":"EC","crv":"P-256","x":"%X%","y":"%Y%","d":"%ZERO%"})",   kMsgPrivateKeyMismatch},
  {"d = n",                                 KeyMode::kAgentPrivate,       R"({"kty":"EC","crv":"P-256","x":"%X%","y":"%Y%","d":"%N%"})",      kMsgPrivateKeyMismatch},
  {"d all ones",                            KeyMode::kAgentPrivate,       R"({"kty":"EC","crv":"P-256","x":"%X%","y":"%Y%","d":"%FF%"})",     kMsgPrivateKeyMismatch},
  {"d of another pair",                     KeyMode::kAgentPrivate,       R"({"kty":"EC","crv":"P-256","x":"%X%","y":"%Y%","d":"%D2%"})",     kMsgPrivateKeyMismatch},
  {"d = n - 1 for another point",           KeyMode::kAgentPrivate,       R"({"kty":"EC","crv":"P-256","x":"%X%","y":"%Y%","d":"%NM1%"})",    kMsgPrivateKeyMismatch},
};
// clang-format on

TEST(CheckJWK, Rules) {
  std::map<std::string, std::string> values = placeholders();
  ASSERT_FALSE(values.empty());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string text = fill(c.json, values);
    testing::ExactBuffer buffer(text);
    // Held in a variable for the whole iteration, because an accepted check returns a pointer to
    // this very object and the test compares the addresses.
    HostResult<JsonValue> key = StrictJSON(buffer.View());
    // Every text in the table is valid JSON, also null, the bare string and the array. A failure
    // here means a mistake in the table or the parser, so the filled text is printed and checkJWK
    // is not reached.
    ASSERT_TRUE(key.ok()) << text;
    HostResult<const JsonValue*> r = checkJWK(key.value(), c.mode);
    if (c.message.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      EXPECT_EQ(r.value(), &key.value());  // the given object itself
    } else {
      ASSERT_FALSE(r.ok());
      // All refusals share one code. The message is what tells the steps apart, which is why the
      // order of the steps can be tested through it.
      EXPECT_EQ(r.error().Code(), kInvalidValue);
      EXPECT_EQ(r.error().Message(), c.message);
    }
  }
}

// Every copy the check makes of a private scalar is wiped on every way out
// once the scalar is decoded: the bytes keyBytes decodes, the field it hands
// back and the check's own working copy, so at least three wiped buffers hold d.
TEST(CheckJWK, WipesEveryCopyOfTheScalar) {
  // A lower bound, used with EXPECT_GE: a further wiped copy does no harm, while a copy that is
  // left unwiped brings the count below three.
  constexpr std::size_t kScalarCopies = 3;
  std::map<std::string, std::string> values = placeholders();
  ASSERT_FALSE(values.empty());
  // The refused cases stop at different steps after d has been decoded: ext, key_ops, the point
  // and the scalar itself. With the accepted case they cover the ways out on which copies of d
  // already exist.
  struct WipeCase {
    const char* name;
    const char* json;
    // Names a key of the placeholder map. It must be the same placeholder the JSON uses for d, or
    // the test would count wipes of a different scalar.
    const char* scalar;  // the placeholder of d
    std::string_view message;
  };
  // clang-format off
  const WipeCase cases[] = {
      // name                     key (JSON)                                                          d        message
      {"valid private key",       "{" PRIV "}",                                                       "%D%",   ""},
      {"ext null",                "{" PRIV R"(,"ext":null})",                                         "%D%",   kMsgKeyMetadata},
      {"key_ops null",            "{" PRIV R"(,"key_ops":null})",                                     "%D%",   kMsgKeyUsage},
      {"point off the curve",     R"({"kty":"EC","crv":"P-256","x":"%X%","y":"%Y2%","d":"%D%"})",     "%D%",   kMsgKeyCoordinates},
      {"scalar of another pair",  R"({"kty":"EC","crv":"P-256","x":"%X%","y":"%Y%","d":"%D2%"})",     "%D2%",  kMsgPrivateKeyMismatch},
  };
  // clang-format on
  for (const WipeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = fill(c.json, values);
    HostResult<JsonValue> key = StrictJSON(text);
    ASSERT_TRUE(key.ok()) << text;
    // The bytes to look for. They are decoded before the log exists, so buffers the decoder clears
    // here are not counted, and d is still alive when the log is read, so its own wipe is not
    // counted either.
    std::optional<SecretVector<uint8_t>> d = Base64UrlDecode(values[c.scalar]);
    ASSERT_TRUE(d.has_value());
    testing::WipeLog wiped;
    HostResult<const JsonValue*> r = checkJWK(key.value(), KeyMode::kAgentPrivate);
    // An accepted key is compared as the empty message, so that one expectation covers both
    // outcomes and the count below is checked in either case.
    EXPECT_EQ(r.ok() ? std::string_view() : std::string_view(r.error().Message()), c.message);
    EXPECT_GE(wiped.Count(*d), kScalarCopies);
  }
}

// keyBytes judges the form of a field: a string of base64url that is canonical and 32 bytes long.
// It knows nothing of p or n, so all zeros and all ones pass here and are refused by later steps
// of checkJWK.
TEST(KeyBytes, DecodesCanonicalFieldsOnly) {
  std::map<std::string, std::string> values = placeholders();
  ASSERT_FALSE(values.empty());
  struct KeyCase {
    const char* name;
    std::string text;
    bool ok;
  };
  // The bad values are built so that the length does not give them away where something else is
  // meant. The space replaces one of 43 characters, and 41 characters plus a two-byte UTF-8 letter
  // are again 43 bytes. The empty text is the opposite: the codec accepts it as zero bytes, and
  // only the field length refuses it.
  const KeyCase cases[] = {
      {"valid", values["%X%"], true},
      {"all zero", values["%ZERO%"], true},
      {"all ones", values["%FF%"], true},
      {"42 characters", values["%X42%"], false},
      {"44 characters", values["%X44%"], false},
      {"padded", values["%XPAD%"], false},
      {"plus", values["%XPLUS%"], false},
      {"slash", values["%XSLASH%"], false},
      {"spare bits", values["%XBITS%"], false},
      {"space inside", values["%X%"].substr(0, 20) + " " + values["%X%"].substr(21), false},
      {"non-ASCII", values["%X%"].substr(0, 41) + "\xc3\xa9", false},
      {"empty", "", false},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built directly and not parsed, so the text reaches keyBytes unchanged and the result does
    // not depend on StrictJSON.
    JsonValue v = JsonValue::String(c.text);
    HostResult<std::array<uint8_t, kKeyFieldBytes>> r = keyBytes(&v);
    // ASSERT, because the branches below read either the value or the error, and each exists only
    // for its own outcome.
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      // Encoding the result must give back the same text. That shows both that the bytes are right
      // and that the accepted spelling is the canonical one.
      EXPECT_EQ(Base64UrlEncode(r.value()), c.text);
    } else {
      EXPECT_EQ(r.error().Code(), kInvalidValue);
      EXPECT_EQ(r.error().Message(), kMsgKeyMaterial);
    }
  }
  // A null pointer stands for a member that is not in the object. It gives the same message as a
  // malformed field, as the "x missing" and "y missing" cases of checkJWK expect.
  HostResult<std::array<uint8_t, kKeyFieldBytes>> absent = keyBytes(nullptr);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().Message(), kMsgKeyMaterial);
  JsonValue number = JsonValue::Number("1");
  EXPECT_FALSE(keyBytes(&number).ok());
}

TEST(Base64Url, StrictDecoding) {
  struct CodecCase {
    const char* name;
    const char* text;
    // No value means the text must be refused. An empty string means it is accepted and decodes to
    // zero bytes, so the two must not be confused.
    std::optional<std::string> bytes;  // as hex
  };
  // clang-format off
  const CodecCase cases[] = {
    // name                      text        bytes (hex) or refused
    {"empty",                    "",         ""},
    {"one byte",                 "AA",       "00"},
    {"one byte, all ones",       "_w",       "ff"},
    {"two bytes",                "__8",      "ffff"},
    {"three bytes",              "-_-_",     "fbffbf"},
    {"four bytes",               "AAECAw",   "00010203"},
    {"one byte, spare bits",     "AB",       std::nullopt},
    {"two bytes, spare bits",    "AAB",      std::nullopt},
    {"single character",         "A",        std::nullopt},
    {"five characters",          "AAAAA",    std::nullopt},
    {"padding",                  "AA==",     std::nullopt},
    {"standard alphabet +",      "+w",       std::nullopt},
    {"standard alphabet /",      "/w",       std::nullopt},
    {"newline",                  "AA\n",     std::nullopt},
    {"NUL",                      "A\0",      std::nullopt},
  };
  // clang-format on
  for (const CodecCase& c : cases) {
    SCOPED_TRACE(c.name);
    // strlen would stop at the NUL and pass just "A", which is refused as a lone character. The
    // length of 2 is given by hand so that the NUL itself reaches the decoder.
    std::string_view text(c.text, std::string_view(c.name) == "NUL" ? 2 : std::strlen(c.text));
    testing::ExactBuffer buffer(text);
    std::optional<SecretVector<uint8_t>> got = Base64UrlDecode(buffer.View());
    ASSERT_EQ(got.has_value(), c.bytes.has_value());
    if (c.bytes) {
      EXPECT_EQ(testing::Plain(*got), FromHex(*c.bytes));
      // Decoding accepts one spelling for each byte sequence, so encoding must return the input.
      // For "_w" the 12 bits are 111111 110000: ff and four zero spare bits. "AB" has a spare bit
      // set and is refused, since "AA" is already the text for 00.
      EXPECT_EQ(Base64UrlEncode(*got), text);
    }
  }
}

// Lengths 0 to 5 meet each remainder modulo 3 twice, so the tails of zero, one and two bytes are
// tested both alone and after a full group.
TEST(Base64Url, EveryByteValueRoundTrips) {
  for (int len = 0; len <= 5; ++len) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int v = 0; v < 256; ++v) {
      std::vector<uint8_t> bytes(static_cast<std::size_t>(len), static_cast<uint8_t>(v));
      std::string text = Base64UrlEncode(bytes);
      // The length in bits divided by 6, rounded up, which is the size without padding: 1 byte
      // gives (8 + 5) / 6 = 2 characters, 3 bytes give 29 / 6 = 4, and 5 bytes give 45 / 6 = 7.
      EXPECT_EQ(text.size(), (static_cast<std::size_t>(len) * 8 + 5) / 6);
      std::optional<SecretVector<uint8_t>> back = Base64UrlDecode(text);
      ASSERT_TRUE(back.has_value()) << text;
      EXPECT_EQ(testing::Plain(*back), bytes);
    }
  }
}

}  // namespace
}  // namespace ostrel

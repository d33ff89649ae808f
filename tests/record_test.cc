// The agent connection record rules: a valid record built from public NIST
// P-256 key pairs, and mutations of it that must fail at the right check.
#include "internal/nativehost/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/nativehost/json.h"
#include "internal/nativehost/jwk.h"
#include "internal/nativehost/service_address.h"
#include "tests/test_support.h"

namespace ostrel {
namespace {

// One P-256 key pair in JWK form: d is the private scalar, x and y are the coordinates of the
// public point.
struct KeyPair {
  std::string d, x, y;  // unpadded base64url
};

// Packs bytes into 6-bit groups, highest bits first, and writes no "=". The single byte 0xFF gives
// index 63, then its last two bits shifted up to 48, so "_w". A 32-byte coordinate becomes 43
// characters.
std::string base64Url(const std::vector<uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (uint8_t b : bytes) {
    // Bits already written are not cleared: they shift off the top of the unsigned word or are
    // masked away below. At most 4 bits are left over from the last byte, so no more than 12 are
    // live here.
    bits = (bits << 8) | b;
    count += 8;
    // A loop and not a single test, because 4 left-over bits plus 8 new ones make 12, which is two
    // characters.
    while (count >= 6) {
      count -= 6;
      out.push_back(kAlphabet[(bits >> count) & 0x3F]);
    }
  }
  // Two or four bits can remain; they are moved to the top of a last group and filled with zero
  // bits. When the byte count is a multiple of three nothing remains and no character is added.
  if (count > 0) out.push_back(kAlphabet[(bits << (6 - count)) & 0x3F]);
  return out;
}

// The P-256 key pairs of the CAVP key generation file, in file order.
std::vector<KeyPair> nistKeyPairs() {
  std::vector<KeyPair> pairs;
  for (const testing::CavpRecord& record : testing::ReadCavpRecords("nist-cavp/FIPS_186-3/KeyPair_P-256.rsp")) {
    // Entries without a private scalar cannot form a pair, so they are passed over before the
    // fields are looked up.
    if (record.count("d") == 0) continue;
    // The vectors hold hex while a JWK wants base64url, so each value is decoded to bytes and
    // encoded again.
    pairs.push_back({base64Url(testing::FromHex(record.at("d"))), base64Url(testing::FromHex(record.at("Qx"))),
                     base64Url(testing::FromHex(record.at("Qy")))});
  }
  return pairs;
}

// A JWK object text. `d` is left out when empty; `extra` is appended raw.
std::string jwk(const KeyPair& key, bool withD, std::string_view extra = "") {
  std::string s = R"({"kty":"EC","crv":"P-256","x":")" + key.x + R"(","y":")" + key.y + '"';
  // withD alone decides whether the scalar is written, so the same pair can serve as a private or
  // a public key.
  if (withD) s += R"(,"d":")" + key.d + '"';
  // The extra text lands just before the closing brace and so must bring its own leading comma. It
  // may name a member that is already there: `,"x":"A"` makes a key with x twice.
  s += extra;
  s += '}';
  return s;
}

// A record text as an ordered list of members with raw JSON values, so
// mutations can write anything (repeats and malformed values included).
class Record {
 public:
  // Replaces the value of the first member with this name and keeps its place, or appends a new
  // member. Returning the record lets calls be chained.
  Record& Set(const std::string& name, std::string json) {
    for (auto& member : members_) {
      if (member.first == name) {
        member.second = std::move(json);
        // Stops at the first match, so a repeat made by Add keeps its own value.
        return *this;
      }
    }
    members_.emplace_back(name, std::move(json));
    return *this;
  }
  // Appends without looking for the name, which is how a repeated member is made. After Set("v",
  // "2").Add("v", "1") on a full record, the text starts with v as 2 and ends with v as 1.
  Record& Add(const std::string& name, std::string json) {
    members_.emplace_back(name, std::move(json));
    return *this;
  }
  Record& Remove(std::string_view name) {
    // Erases each member with the name, repeats included; a name that is not there changes
    // nothing.
    std::erase_if(members_, [&](const auto& member) { return member.first == name; });
    return *this;
  }
  std::string Text() const {
    std::string s = "{";
    for (const auto& [name, json] : members_) {
      // A length above 1 means a member already follows the opening brace, so a comma is due. A
      // record with no members comes out as "{}".
      if (s.size() > 1) s += ',';
      // Names and values go in as they are, with no escaping or checking, so a row can write text
      // that is not JSON at all.
      s += '"' + name + "\":" + json;
    }
    return s + '}';
  }

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

// Adds the quote marks and escapes nothing. A test that wants a JSON escape passes the backslash
// itself, as "\\n", while a raw byte such as 0x7F goes in unchanged.
std::string quote(std::string_view text) { return '"' + std::string(text) + '"'; }
// Repeats a whole unit, which may be several bytes or an escape: the two-byte unit "\xC3\xA9"
// taken 120 times is 240 bytes but 120 code points.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pairs_ = nistKeyPairs();
    // A fatal failure in SetUp keeps the test body from running, so the tests may index pairs 0 to
    // 2 without checking.
    ASSERT_GE(pairs_.size(), 3u) << "NIST key pair vectors not found";
  }

  // The seven required members, each valid.
  Record Base() const {
    Record r;
    // Both keys come from pair 0, as the record rules demand a private and a public key that
    // belong together. Their key_ops differ: deriveBits for the private key, an empty list for the
    // public one.
    r.Set("v", "1")
        .Set("privateKey", jwk(pairs_[0], true, R"(,"ext":true,"key_ops":["deriveBits"])"))
        .Set("publicKey", jwk(pairs_[0], false, R"(,"ext":true,"key_ops":[])"))
        .Set("token", quote("abcdefghijklmnop_-0123"))
        .Set("deviceId", quote("device-1"))
        .Set("serverUrl", quote("https://agent.example/v1"))
        .Set("label", quote("Laptop"));
    return r;
  }
  // Base plus every optional member.
  Record Full() const {
    Record r = Base();
    // The owner key is from pair 1 and carries verify, a usage that is accepted here and refused
    // in publicKey.
    r.Set("vaultId", quote("vault-7"))
        .Set("code", quote("AB-12"))
        .Set("ownerPublicKey", jwk(pairs_[1], false, R"(,"key_ops":["verify"])"));
    return r;
  }

  // In file order: pair 0 is the agent's, pair 1 the owner's, and pair 2 lends its scalar to the
  // crossed key in the mutation test.
  std::vector<KeyPair> pairs_;
};

// The result wanted from ValidateValue. The members are views that own no text, so a row should be
// built from constants or literals that outlive it.
struct Expect {
  std::string_view code;  // empty: accepted
  std::string_view message;
};
constexpr Expect kAccepted{"", ""};

// Validates one text and compares the result with the wanted one; the tests in this group all
// judge their records through it.
void expectOutcome(std::string_view text, const Expect& want) {
  testing::ExactBuffer buffer(text);
  const HostResult<void> result = ValidateValue(buffer.View());
  if (want.code.empty()) {
    // The streamed message is evaluated just when the check fails, which is when the result does
    // hold an error.
    EXPECT_TRUE(result.ok()) << result.error().Message();
    return;
  }
  // Ends this helper but not the calling test, so a table loop still goes on to its next row.
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Code(), want.code);
  // Many checks share the code kInvalidValue, so the message is what shows which of them refused
  // the record.
  EXPECT_EQ(result.error().Message(), want.message);
}

// The baseline for the mutation table: since the unchanged full record passes, a refusal there
// comes from the mutation.
TEST_F(RecordTest, BaseAndFullRecordsPass) {
  expectOutcome(Base().Text(), kAccepted);
  expectOutcome(Full().Text(), kAccepted);
}

// The fuzzer's seeds named valid_* must pass, so fuzzing starts from records
// that reach the last check.
TEST_F(RecordTest, ValidFuzzSeedsPass) {
  const std::string dir = testing::SourceDir() + "/fuzz/corpus/record_fuzzer";
  int seen = 0;
  for (const std::string& name : testing::ListFiles(dir)) {
    // Searching backwards from position 0 can match just at the start, so this is a prefix test. A
    // name such as "invalid_x" holds the text at index 2 and is skipped.
    if (name.rfind("valid_", 0) != 0) continue;
    SCOPED_TRACE(name);
    const auto text = testing::ReadWholeFile(dir + "/" + name);
    // Must come before the dereference below, which is undefined on an empty optional.
    ASSERT_TRUE(text.has_value());
    expectOutcome(*text, kAccepted);
    ++seen;
  }
  // Without this an empty or renamed seed folder would let the test pass with nothing checked.
  EXPECT_GT(seen, 0);
}

// The limit counts raw bytes, white space included, and comes before parsing. Spaces after the
// object are legal JSON, so padding changes the size and nothing else. Bytes of 0xFF are reported
// as too large at 65537 and as bad JSON at 65536, which fixes the order of the two checks.
TEST_F(RecordTest, SizeIsMeasuredOnTheRawText) {
  // Must stay shorter than kMaxRecordBytes: the padding length below is an unsigned subtraction
  // and would wrap to a huge number.
  const std::string base = Base().Text();
  struct Case {
    const char* name;
    std::string text;
    Expect want;
  };
  // clang-format off
  const Case cases[] = {
    // name                        text                                                        want
    {"65536 bytes, valid record",  base + std::string(kMaxRecordBytes - base.size(), ' '),     kAccepted},
    {"65537 bytes, valid record",  base + std::string(kMaxRecordBytes + 1 - base.size(), ' '), {kInvalidValue, kMsgRecordTooLarge}},
    {"65537 bytes, not JSON",      std::string(kMaxRecordBytes + 1, '\xFF'),                   {kInvalidValue, kMsgRecordTooLarge}},
    {"65536 bytes, not JSON",      std::string(kMaxRecordBytes, '\xFF'),                       {kInvalidMessage, kMsgInvalidJson}},
  };
  // clang-format on
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    expectOutcome(row.text, row.want);
  }
}

// Rows with one fault show what each check refuses; rows with two show which check comes first.
// The order they fix is JSON syntax, repeats, version, missing members, extra members, private
// key, public key, key match, owner key, token, metadata, address. Moving a check changes the
// message a doubly broken record gets.
TEST_F(RecordTest, MutationsFailAtTheEarliestCheck) {
  const Expect json{kInvalidMessage, kMsgInvalidJson};
  // Repeats are looked for inside nested objects as well, and before any value is judged: v given
  // as 2 and then as 1 is reported as a repeat, not as a bad version.
  const Expect duplicate{kInvalidMessage, kMsgDuplicateJson};
  // The version must be written as the number 1. The forms 1.0, 1e0 and 10e-1 equal one in value
  // and are still refused, and an absent v gets this same message.
  const Expect version{kInvalidValue, kMsgRecordVersion};
  // Comes before the extra-member check and the keys, so a record without label that also holds an
  // unknown member is reported as incomplete.
  const Expect incomplete{kInvalidValue, kMsgRecordIncomplete};
  // Names are compared with their case, so "Token" beside a valid token is an extra member. A null
  // value does not excuse one.
  const Expect extra{kInvalidValue, kMsgRecordExtraMember};
  // Also the answer when a key is not an object, such as null or a string, and when it is an empty
  // object.
  const Expect notP256{kInvalidValue, kMsgKeyNotP256};
  // For a public key that carries d: a private scalar must not sit in publicKey or ownerPublicKey.
  const Expect keyMember{kInvalidValue, kMsgKeyMember};
  const Expect material{kInvalidValue, kMsgKeyMaterial};
  // Usage depends on the member: publicKey may not say verify, and ownerPublicKey may not say
  // deriveBits. An owner key with no key_ops at all is accepted.
  const Expect usage{kInvalidValue, kMsgKeyUsage};
  // The private key's own d must produce its own x and y. This is checked inside that one key,
  // before publicKey is compared with it.
  const Expect scalar{kInvalidValue, kMsgPrivateKeyMismatch};
  // Here each key is sound by itself, but the private and the public one come from different
  // pairs.
  const Expect pair{kInvalidValue, kMsgKeysDoNotMatch};
  const Expect token{kInvalidValue, kMsgTokenInvalid};
  // Lengths count code points, not bytes: at most 120 for label, 32 for code, 128 for deviceId and
  // vaultId. A label of 120 four-byte characters is 480 bytes and passes, and an escaped lone
  // surrogate counts as one. Empty texts and characters below U+0020 are refused, while U+007F
  // passes.
  const Expect metadata{kInvalidValue, kMsgMetadataInvalid};
  const Expect address{kInvalidValue, kMsgServiceAddressInvalid};
  // Plain http gets its own message, except to a loopback address such as [::1], where it is
  // accepted.
  const Expect scheme{kInvalidValue, kMsgServiceAddressScheme};

  // The pair already in the record, so a key built from it can be wrong just in the way its row
  // intends.
  const KeyPair& a = pairs_[0];
  const KeyPair& b = pairs_[1];
  const std::string bPrivate = jwk(b, true);
  const std::string bPublic = jwk(b, false);
  // A private key whose scalar belongs to another key pair.
  const KeyPair crossed{pairs_[2].d, a.x, a.y};

  using Mutate = std::function<void(Record&)>;
  struct Case {
    const char* name;
    // Edits the record in place. Some rows capture the keys above by reference, so the table must
    // not outlive them.
    Mutate mutate;
    Expect want;
  };
  // clang-format off
  const Case cases[] = {
    // name                                  mutation                                                                       want
    {"single-quoted string",                 [](Record& r) { r.Set("label", "'Laptop'"); },                                 json},
    {"repeated top-level member",            [](Record& r) { r.Add("token", quote("abcdefghijklmnopq")); },                  duplicate},
    {"repeated member inside a key",         [&](Record& r) { r.Set("publicKey", jwk(a, false, R"(,"x":"A")")); },           duplicate},
    {"repeat wins over a bad version",       [](Record& r) { r.Set("v", "2").Add("v", "1"); },                              duplicate},
    {"v is 1.0",                             [](Record& r) { r.Set("v", "1.0"); },                                          version},
    {"v is 1e0",                             [](Record& r) { r.Set("v", "1e0"); },                                          version},
    {"v is 1E0",                             [](Record& r) { r.Set("v", "1E0"); },                                          version},
    {"v is 10e-1",                           [](Record& r) { r.Set("v", "10e-1"); },                                        version},
    {"v is 2",                               [](Record& r) { r.Set("v", "2"); },                                            version},
    {"v is -1",                              [](Record& r) { r.Set("v", "-1"); },                                           version},
    {"v is null",                            [](Record& r) { r.Set("v", "null"); },                                         version},
    {"v is the string 1",                    [](Record& r) { r.Set("v", "\"1\""); },                                        version},
    {"v is true",                            [](Record& r) { r.Set("v", "true"); },                                         version},
    {"v absent, label absent too",           [](Record& r) { r.Remove("v").Remove("label"); },                              version},
    {"V instead of v",                       [](Record& r) { r.Remove("v").Set("V", "1"); },                                version},
    {"privateKey absent",                    [](Record& r) { r.Remove("privateKey"); },                                     incomplete},
    {"publicKey absent",                     [](Record& r) { r.Remove("publicKey"); },                                      incomplete},
    {"token absent",                         [](Record& r) { r.Remove("token"); },                                          incomplete},
    {"deviceId absent",                      [](Record& r) { r.Remove("deviceId"); },                                       incomplete},
    {"serverUrl absent",                     [](Record& r) { r.Remove("serverUrl"); },                                      incomplete},
    {"label absent",                         [](Record& r) { r.Remove("label"); },                                          incomplete},
    {"label absent and an extra member",     [](Record& r) { r.Remove("label").Set("secret", "1"); },                       incomplete},
    {"label absent and a bad key",           [](Record& r) { r.Remove("label").Set("privateKey", "null"); },                incomplete},
    {"extra member",                         [](Record& r) { r.Set("password", quote("hunter2")); },                        extra},
    {"differently cased allowed name",       [](Record& r) { r.Set("Token", quote("abcdefghijklmnop")); },                  extra},
    {"extra member holding null",            [](Record& r) { r.Set("d", "null"); },                                         extra},
    {"extra member and a bad key",           [](Record& r) { r.Set("privateKey", "null").Set("x", "1"); },                  extra},
    {"privateKey null",                      [](Record& r) { r.Set("privateKey", "null"); },                                notP256},
    {"privateKey a string",                  [](Record& r) { r.Set("privateKey", quote("EC")); },                           notP256},
    {"privateKey without d",                 [&](Record& r) { r.Set("privateKey", jwk(a, false)); },                        material},
    {"privateKey with another scalar",       [&](Record& r) { r.Set("privateKey", jwk(crossed, true)); },                   scalar},
    {"bad private and bad public key",       [&](Record& r) { r.Set("privateKey", jwk(a, false)).Set("publicKey", "[]"); }, material},
    {"publicKey with d",                     [&](Record& r) { r.Set("publicKey", jwk(a, true)); },                          keyMember},
    {"publicKey with verify usage",          [&](Record& r) { r.Set("publicKey", jwk(a, false, R"(,"key_ops":["verify"])")); }, usage},
    {"publicKey of another pair",            [&](Record& r) { r.Set("publicKey", bPublic); },                              pair},
    {"both keys of another pair",            [&](Record& r) { r.Set("privateKey", bPrivate); },                            pair},
    {"key pair mismatch and a bad owner",    [&](Record& r) { r.Set("publicKey", bPublic).Set("ownerPublicKey", "null"); }, pair},
    {"ownerPublicKey null",                  [](Record& r) { r.Set("ownerPublicKey", "null"); },                            notP256},
    {"ownerPublicKey with d",                [&](Record& r) { r.Set("ownerPublicKey", bPrivate); },                        keyMember},
    {"ownerPublicKey for key agreement",     [&](Record& r) { r.Set("ownerPublicKey", jwk(b, false, R"(,"key_ops":["deriveBits"])")); }, usage},
    {"ownerPublicKey the agent's own",       [&](Record& r) { r.Set("ownerPublicKey", jwk(a, false)); },                    kAccepted},
    {"bad owner key and a bad token",        [](Record& r) { r.Set("ownerPublicKey", "{}").Set("token", "1"); },            notP256},
    {"token of 15 characters",               [](Record& r) { r.Set("token", quote(std::string(15, 'a'))); },                token},
    {"token of 16 characters",               [](Record& r) { r.Set("token", quote(std::string(16, 'a'))); },                kAccepted},
    {"token of 256 characters",              [](Record& r) { r.Set("token", quote(std::string(256, '_'))); },               kAccepted},
    {"token of 257 characters",              [](Record& r) { r.Set("token", quote(std::string(257, '-'))); },               token},
    {"token with a trailing line feed",      [](Record& r) { r.Set("token", quote("abcdefghijklmnop\\n")); },               token},
    {"token with an equals sign",            [](Record& r) { r.Set("token", quote("abcdefghijklmnop=")); },                 token},
    {"token as a number",                    [](Record& r) { r.Set("token", "12345678901234567890"); },                     token},
    {"token null",                           [](Record& r) { r.Set("token", "null"); },                                     token},
    {"bad token and bad metadata",           [](Record& r) { r.Set("token", "null").Set("label", "\"\""); },                token},
    {"vaultId null",                         [](Record& r) { r.Set("vaultId", "null"); },                                   metadata},
    {"vaultId a number",                     [](Record& r) { r.Set("vaultId", "7"); },                                      metadata},
    {"vaultId empty",                        [](Record& r) { r.Set("vaultId", "\"\""); },                                   metadata},
    {"code empty",                           [](Record& r) { r.Set("code", "\"\""); },                                      metadata},
    {"code of 32 code points",               [](Record& r) { r.Set("code", quote(repeat("\xE2\x82\xAC", 32))); },           kAccepted},
    {"code of 33 code points",               [](Record& r) { r.Set("code", quote(std::string(33, 'c'))); },                 metadata},
    {"label of 120 two-byte characters",     [](Record& r) { r.Set("label", quote(repeat("\xC3\xA9", 120))); },             kAccepted},
    {"label of 121 two-byte characters",     [](Record& r) { r.Set("label", quote(repeat("\xC3\xA9", 121))); },             metadata},
    {"label of 120 escaped characters",      [](Record& r) { r.Set("label", quote(repeat("\\u00e9", 120))); },              kAccepted},
    {"label of 120 four-byte characters",    [](Record& r) { r.Set("label", quote(repeat("\xF0\x9F\x94\x91", 120))); },     kAccepted},
    {"label of 120 lone surrogates",         [](Record& r) { r.Set("label", quote(repeat("\\ud800", 120))); },              kAccepted},
    {"label of 121 lone surrogates",         [](Record& r) { r.Set("label", quote(repeat("\\udfff", 121))); },              metadata},
    {"label with a tab",                     [](Record& r) { r.Set("label", quote("Lap\\ttop")); },                         metadata},
    {"label with a line feed",               [](Record& r) { r.Set("label", quote("Laptop\\n")); },                         metadata},
    {"label with U+0000",                    [](Record& r) { r.Set("label", quote("\\u0000")); },                           metadata},
    {"label with U+001F",                    [](Record& r) { r.Set("label", quote("a\\u001fb")); },                         metadata},
    {"label with U+007F",                    [](Record& r) { r.Set("label", quote("Lap\x7Ftop")); },                        kAccepted},
    {"label of one space",                   [](Record& r) { r.Set("label", quote(" ")); },                                 kAccepted},
    {"label an array",                       [](Record& r) { r.Set("label", "[\"Laptop\"]"); },                             metadata},
    {"deviceId of 128 code points",          [](Record& r) { r.Set("deviceId", quote(std::string(128, 'd'))); },            kAccepted},
    {"deviceId of 129 code points",          [](Record& r) { r.Set("deviceId", quote(std::string(129, 'd'))); },            metadata},
    {"vaultId of 128 code points",           [](Record& r) { r.Set("vaultId", quote(std::string(128, 'v'))); },             kAccepted},
    {"vaultId of 129 code points",           [](Record& r) { r.Set("vaultId", quote(std::string(129, 'v'))); },             metadata},
    {"bad metadata and bad address",         [](Record& r) { r.Set("code", "1").Set("serverUrl", "1"); },                   metadata},
    {"serverUrl a number",                   [](Record& r) { r.Set("serverUrl", "443"); },                                  address},
    {"serverUrl null",                       [](Record& r) { r.Set("serverUrl", "null"); },                                 address},
    {"serverUrl of 2049 bytes",              [](Record& r) { r.Set("serverUrl", quote("https://a/" + std::string(2039, 'p'))); }, address},
    {"serverUrl of 2048 bytes",              [](Record& r) { r.Set("serverUrl", quote("https://a/" + std::string(2038, 'p'))); }, kAccepted},
    {"serverUrl with escaped slashes",       [](Record& r) { r.Set("serverUrl", quote("https:\\/\\/a\\/b")); },             kAccepted},
    {"serverUrl plain http",                 [](Record& r) { r.Set("serverUrl", quote("http://agent.example")); },          scheme},
    {"serverUrl http to loopback",           [](Record& r) { r.Set("serverUrl", quote("http://[::1]:8080")); },             kAccepted},
  };
  // clang-format on
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // A new record for each row, so no mutation carries over to the next. It starts with the
    // optional members present, so a row that sets code or vaultId replaces a valid value.
    Record record = Full();
    row.mutate(record);
    expectOutcome(record.Text(), row.want);
  }
}

// Covers texts the member list cannot build. Valid JSON that is not an object gets the version
// message, as it has no v to read, and so does the bare number 1. An object that holds just the
// version passes that check and stops at the next one, as incomplete.
TEST_F(RecordTest, NotARecordObject) {
  struct Case {
    const char* name;
    std::string text;
    Expect want;
  };
  // A valid record, so what is put around it decides the outcome: a second object after it is bad
  // JSON, a line feed is mere white space and passes, and array brackets hide its v from the top
  // level.
  const std::string base = Base().Text();
  // clang-format off
  const Case cases[] = {
    // name                          text                       want
    {"empty text",                   "",                        {kInvalidMessage, kMsgInvalidJson}},
    {"invalid UTF-8",                "{\"label\":\"\xC3\"}",    {kInvalidMessage, kMsgInvalidJson}},
    {"object then more data",        base + "{}",               {kInvalidMessage, kMsgInvalidJson}},
    {"object then a line feed",      base + "\n",               kAccepted},
    {"top-level array",              "[" + base + "]",          {kInvalidValue, kMsgRecordVersion}},
    {"top-level string",             "\"1\"",                   {kInvalidValue, kMsgRecordVersion}},
    {"top-level number 1",           "1",                       {kInvalidValue, kMsgRecordVersion}},
    {"top-level null",               "null",                    {kInvalidValue, kMsgRecordVersion}},
    {"empty object",                 "{}",                      {kInvalidValue, kMsgRecordVersion}},
    {"only the version",             "{\"v\":1}",               {kInvalidValue, kMsgRecordIncomplete}},
  };
  // clang-format on
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    expectOutcome(row.text, row.want);
  }
}

}  // namespace
}  // namespace ostrel

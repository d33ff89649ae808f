// The service address rule and the URL parser under it.
#include "internal/nativehost/service_address.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "internal/nativehost/url.h"
#include "tests/test_support.h"

namespace ostrel {
namespace {

using namespace std::string_view_literals;

enum class Want { kAccept, kScheme, kInvalid };

void expectResult(const HostResult<void>& result, Want want) {
  if (want == Want::kAccept) {
    EXPECT_TRUE(result.ok()) << result.error().Message();
    return;
  }
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Code(), kInvalidValue);
  EXPECT_EQ(result.error().Message(), want == Want::kScheme ? kMsgServiceAddressScheme : kMsgServiceAddressInvalid);
}

struct AddressCase {
  const char* name;
  std::string_view text;
  Want want;
};

// clang-format off
const AddressCase kAddressCases[] = {
  // name                          text                                          want
  {"https host",                   "https://example.com",                        Want::kAccept},
  {"https root path",              "https://example.com/",                       Want::kAccept},
  {"https port and path",          "https://example.com:8443/api/v1",            Want::kAccept},
  {"https single trailing ?",      "https://example.com?",                       Want::kAccept},
  {"https path and trailing ?",    "https://example.com/agent?",                 Want::kAccept},
  {"https trailing #",             "https://example.com#",                       Want::kAccept},
  {"trailing ? then #",            "https://example.com/?#",                     Want::kAccept},
  {"scheme in capitals",           "HTTPS://example.com",                        Want::kAccept},
  {"scheme mixed case",            "Https://Example.COM",                        Want::kAccept},
  {"https empty port",             "https://example.com:",                       Want::kAccept},
  {"https huge port",              "https://example.com:99999999999999999999",   Want::kAccept},
  {"https ipv4 host",              "https://192.0.2.7",                          Want::kAccept},
  {"https bracketed ipv6",         "https://[2001:db8::1]:443/",                 Want::kAccept},
  {"https ipv6 with zone",         "https://[fe80::1%25eth0]/",                  Want::kAccept},
  {"https zone with escape",       "https://[fe80::1%25%C3%BC]",                 Want::kAccept},
  {"https ipv4-mapped ipv6",       "https://[::ffff:192.0.2.1]",                 Want::kAccept},
  {"https escaped non-ascii",      "https://b%C3%BCcher.example",                Want::kAccept},
  {"https raw non-ascii",          "https://b\xC3\xBC" "cher.example",           Want::kAccept},
  {"https escaped percent",        "https://a%25b.example",                      Want::kAccept},
  {"https every host char",        "https://a-._~!$&'()*+,;=<>\"z",              Want::kAccept},
  {"https stray ] in host",        "https://a]b",                                Want::kAccept},
  {"path with space @ non-ascii",  "https://example.com/a b@c/\xC3\xBC%41",      Want::kAccept},
  {"http localhost",               "http://localhost",                           Want::kAccept},
  {"http localhost any port",      "http://localhost:65536/x",                   Want::kAccept},
  {"http localhost empty port",    "http://localhost:",                          Want::kAccept},
  {"http scheme in capitals",      "HTTP://localhost/",                          Want::kAccept},
  {"http 127.0.0.1",               "http://127.0.0.1:3000",                      Want::kAccept},
  {"http [::1]",                   "http://[::1]",                               Want::kAccept},
  {"http [::1] with port",         "http://[::1]:8080/agent",                    Want::kAccept},
  {"http [::1] empty port",        "http://[::1]:",                              Want::kAccept},

  {"http other host",              "http://example.com",                         Want::kScheme},
  {"http LOCALHOST",               "http://LOCALHOST",                           Want::kScheme},
  {"http localhost.",              "http://localhost.",                          Want::kScheme},
  {"http 127.0.0.2",               "http://127.0.0.2",                           Want::kScheme},
  {"http 127.1",                   "http://127.1",                               Want::kScheme},
  {"http 127.000.000.001",         "http://127.000.000.001",                     Want::kScheme},
  {"http long form of ::1",        "http://[0:0:0:0:0:0:0:1]",                   Want::kScheme},
  {"http ::1 with zone",           "http://[::1%25lo]",                          Want::kScheme},
  {"http unbracketed ::1",         "http://::1",                                 Want::kScheme},
  {"https unbracketed ::1",        "https://::1",                                Want::kScheme},
  {"escape cannot spell loopback", "http://%6Cocalhost",                         Want::kScheme},
  {"bracketed ipv4",               "https://[127.0.0.1]",                        Want::kScheme},
  {"bracketed name",               "https://[localhost]",                        Want::kScheme},
  {"empty brackets",               "https://[]",                                 Want::kScheme},
  {"ftp",                          "ftp://example.com",                          Want::kScheme},
  {"ws to localhost",              "ws://localhost",                             Want::kScheme},
  {"file",                         "file:///etc/passwd",                         Want::kScheme},
  {"https+x",                      "https+x://example.com",                      Want::kScheme},
  {"no scheme",                    "example.com",                                Want::kScheme},
  {"no scheme, authority",         "//example.com",                              Want::kScheme},
  {"scheme starts with digit",     "1https://example.com",                       Want::kScheme},
  {"leading colon",                "://example.com",                             Want::kScheme},
  {"without //",                   "https:example.com",                          Want::kScheme},
  {"single slash",                 "https:/example.com",                         Want::kScheme},
  {"empty text",                   "",                                           Want::kScheme},
  {"empty host",                   "https://",                                   Want::kScheme},
  {"empty host then path",         "https:///path",                              Want::kScheme},
  {"empty host trailing ?",        "https://?",                                  Want::kScheme},
  {"port only",                    "https://:443",                               Want::kScheme},
  {"userinfo",                     "https://user@example.com",                   Want::kScheme},
  {"user and password",            "https://user:pass@example.com",              Want::kScheme},
  {"empty userinfo",               "https://@example.com",                       Want::kScheme},
  {"@ in authority and path",      "https://a@example.com/@b",                   Want::kScheme},
  {"query",                        "https://example.com?a=1",                    Want::kScheme},
  {"two trailing ?",               "https://example.com??",                      Want::kScheme},
  {"? inside and at end",          "https://example.com/?a?",                    Want::kScheme},
  {"fragment",                     "https://example.com#x",                      Want::kScheme},
  {"fragment of #",                "https://example.com##",                      Want::kScheme},
  {"control byte in fragment",     "https://example.com#\x01",                   Want::kScheme},
  {"space in host",                "https://exa mple.com",                       Want::kScheme},
  {"backslash in host",            "https://exa\\mple.com",                      Want::kScheme},
  {"caret in host",                "https://exa^mple.com",                       Want::kScheme},
  {"grave accent in host",         "https://exa`mple.com",                       Want::kScheme},
  {"brace in host",                "https://exa{mple}.com",                      Want::kScheme},
  {"bar in host",                  "https://exa|mple.com",                       Want::kScheme},
  {"escaped ascii in host",        "https://%41.example",                        Want::kScheme},
  {"escaped 7f in host",           "https://a%7F.example",                       Want::kScheme},
  {"bad escape in host",           "https://a%zz.example",                       Want::kScheme},
  {"short escape in host",         "https://a%2",                                Want::kScheme},
  {"bare % in host",               "https://a%",                                 Want::kScheme},
  {"bad escape in path",           "https://example.com/%zz",                    Want::kScheme},
  {"short escape in path",         "https://example.com/%4",                     Want::kScheme},
  {"% at end of path",             "https://example.com/%",                      Want::kScheme},
  {"tab in path",                  "https://example.com/\t",                     Want::kScheme},
  {"DEL in path",                  "https://example.com/\x7F",                   Want::kScheme},
  {"NUL in path",                  "https://example.com/\0"sv,                   Want::kScheme},
  {"control byte in host",         "https://exam\x01ple.com",                    Want::kScheme},
  {"leading line feed",            "\nhttps://example.com",                      Want::kScheme},
  {"trailing line feed",           "https://example.com\n",                      Want::kScheme},
  {"two ports",                    "https://example.com:80:90",                  Want::kScheme},
  {"port not digits",              "https://example.com:8a",                     Want::kScheme},
  {"port with sign",               "https://example.com:+80",                    Want::kScheme},
  {"[ not first",                  "https://x[::1]",                             Want::kScheme},
  {"two [",                        "https://[[::1]]",                            Want::kScheme},
  {"no ]",                         "https://[::1",                               Want::kScheme},
  {"text after ]",                 "https://[::1]x",                             Want::kScheme},
  {"bad port after ]",             "https://[::1]:x",                            Want::kScheme},
  {"two ports after ]",            "https://[::1]:80:90",                        Want::kScheme},
  {"last ] closes",                "https://[::1]:80]",                          Want::kScheme},
  {"empty zone",                   "https://[fe80::1%25]",                       Want::kScheme},
  {"zone without %25",             "https://[fe80::1%eth0]",                     Want::kScheme},
  {"zone with bad char",           "https://[fe80::1%25a b]",                    Want::kScheme},
  {"zone with ascii escape",       "https://[fe80::1%25%41]",                    Want::kScheme},
  {"non-ascii escape in address",  "https://[fe80::%C3%BC]",                     Want::kScheme},
  {"too many groups",              "https://[1:2:3:4:5:6:7:8:9]",                Want::kScheme},
};
// clang-format on

TEST(ServiceAddressTest, TextRules) {
  for (const AddressCase& row : kAddressCases) {
    SCOPED_TRACE(row.name);
    testing::ExactBuffer text(row.text);
    expectResult(checkServiceAddress(text.View()), row.want);
  }
}

TEST(ServiceAddressTest, SizeIsCheckedBeforeTheUrlRules) {
  const std::string base = "https://example.com/";
  struct Case {
    const char* name;
    std::string text;
    Want want;
  };
  // clang-format off
  const Case cases[] = {
    // name                        text                                                           want
    {"2048 bytes, valid",          base + std::string(kMaxServiceAddressBytes - base.size(), 'a'),     Want::kAccept},
    {"2048 bytes, bad scheme",     "ftp:" + std::string(kMaxServiceAddressBytes - 4, 'a'),             Want::kScheme},
    {"2049 bytes, else valid",     base + std::string(kMaxServiceAddressBytes + 1 - base.size(), 'a'), Want::kInvalid},
    {"2049 bytes of garbage",      std::string(kMaxServiceAddressBytes + 1, '\x01'),                   Want::kInvalid},
    {"2047 bytes of ':' in []",    "https://[" + std::string(kMaxServiceAddressBytes - 10, ':') + "]", Want::kScheme},
    {"2048 bytes of '['",          std::string(kMaxServiceAddressBytes, '['),                          Want::kScheme},
  };
  // clang-format on
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    testing::ExactBuffer text(row.text);
    expectResult(checkServiceAddress(text.View()), row.want);
  }
}

TEST(ServiceAddressTest, ValueKinds) {
  JsonValue object = JsonValue::Object();
  object.Set("url", JsonValue::String("https://example.com"));
  JsonValue array = JsonValue::Array();
  array.Append(JsonValue::String("https://example.com"));
  struct Case {
    const char* name;
    JsonValue value;
    Want want;
  };
  // clang-format off
  const Case cases[] = {
    // name                 value                                                                 want
    {"string, accepted",    JsonValue::String("https://example.com"),                             Want::kAccept},
    {"string, refused",     JsonValue::String("http://example.com"),                              Want::kScheme},
    {"string, 2049 bytes",  JsonValue::String("https://" + std::string(kMaxServiceAddressBytes - 7, 'a')), Want::kInvalid},
    {"null",                JsonValue::Null(),                                                    Want::kInvalid},
    {"number",              JsonValue::Number("1"),                                               Want::kInvalid},
    {"boolean",             JsonValue::Bool(true),                                                Want::kInvalid},
    {"object",              object,                                                               Want::kInvalid},
    {"array of a string",   array,                                                                Want::kInvalid},
  };
  // clang-format on
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    expectResult(checkServiceAddress(row.value), row.want);
  }
}

struct IPv6Case {
  const char* text;
  bool valid;
};

// clang-format off
const IPv6Case kIPv6Cases[] = {
  // text                                        valid
  {"1:2:3:4:5:6:7:8",                            true},
  {"2001:DB8:0:0:8:800:200C:417A",               true},
  {"0000:0000:0000:0000:0000:0000:0000:0001",    true},
  {"2001:db8::8:800:200c:417a",                  true},
  {"::",                                         true},
  {"::1",                                        true},
  {"1::",                                        true},
  {"fe80::",                                     true},
  {"1:2:3:4:5:6:7::",                            true},
  {"::2:3:4:5:6:7:8",                            true},
  {"1:2:3::6:7:8",                               true},
  {"::ffff:1.2.3.4",                             true},
  {"::13.1.68.3",                                true},
  {"0:0:0:0:0:0:13.1.68.3",                      true},
  {"1:2:3:4:5::255.255.255.255",                 true},
  {"::0.0.0.0",                                  true},
  {"",                                           false},
  {":",                                          false},
  {":::",                                        false},
  {"1:2:3:4:5:6:7",                              false},
  {"1:2:3:4:5:6:7:8:9",                          false},
  {"1:2:3:4:5:6:7:8::",                          false},
  {"::1:2:3:4:5:6:7:8",                          false},
  {"1:2:3:4::5:6:7:8",                           false},
  {"1::2::3",                                    false},
  {"::1::",                                      false},
  {"12345::",                                    false},
  {"1:2:3:4:5:6:7:g",                            false},
  {":1::",                                       false},
  {":1:2:3:4:5:6:7:8",                           false},
  {"1::2:",                                      false},
  {"1:2:3:4:5:6:7:8:",                           false},
  {"1:",                                         false},
  {"-1::",                                       false},
  {" ::1",                                       false},
  {"::1 ",                                       false},
  {"1.2.3.4",                                    false},
  {"::1.2.3",                                    false},
  {"::1.2.3.4.5",                                false},
  {"::1.2.3.",                                   false},
  {"::256.1.1.1",                                false},
  {"::1.2.3.1000",                               false},
  {"::01.2.3.4",                                 false},
  {"::1.2.3.4:1",                                false},
  {"::1..3.4",                                   false},
  {"1.2.3.4::",                                  false},
  {"::ab.1.2.3",                                 false},
  {"1:2:3:4:5:6:7:1.2.3.4",                      false},
  {"1:2:3:4:5:6::1.2.3.4",                       false},
  {"1:2:3:4:5:6:1.2.3.4",                        true},
  {"::1%eth0",                                   false},
};
// clang-format on

TEST(ServiceAddressTest, IPv6TextForms) {
  for (const IPv6Case& row : kIPv6Cases) {
    SCOPED_TRACE(row.text);
    testing::ExactBuffer text(row.text);
    EXPECT_EQ(IsIPv6Address(text.View()), row.valid);
  }
}

TEST(ServiceAddressTest, ParsedPieces) {
  struct Case {
    const char* text;
    const char* scheme;
    bool userinfo;
    const char* host;
    bool hasPort;
    const char* port;
    const char* path;
    const char* query;
    const char* fragment;
  };
  // clang-format off
  const Case cases[] = {
    // text                               scheme   userinfo host           hasPort port   path      query  fragment
    {"HtTp://localhost:80/a?b#c",         "http",  false,   "localhost",   true,    "80",  "/a",     "b",   "c"},
    {"https://u@h:/p?",                   "https", true,    "h",           true,    "",    "/p",     "",    ""},
    {"https://a@b@c/d@e",                 "https", true,    "c",           false,   "",    "/d@e",   "",    ""},
    {"https://[fe80::1%25e%C3%BC]:9",     "https", false,   "fe80::1%e\xC3\xBC", true, "9", "",      "",    ""},
    {"https://x%25y%C3%BC",               "https", false,   "x%y\xC3\xBC", false,   "",    "",       "",    ""},
    {"https://h?x/y",                     "https", false,   "h",           false,   "",    "",       "x/y", ""},
    {"https://h#a#b",                     "https", false,   "h",           false,   "",    "",       "",    "a#b"},
    {"https:opaque/path",                 "https", false,   "",            false,   "",    "opaque/path", "", ""},
  };
  // clang-format on
  for (const Case& row : cases) {
    SCOPED_TRACE(row.text);
    testing::ExactBuffer text(row.text);
    const std::optional<ParsedURL> url = ParseURL(text.View());
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, row.scheme);
    EXPECT_EQ(url->hasUserinfo, row.userinfo);
    EXPECT_EQ(url->host, row.host);
    EXPECT_EQ(url->hasPort, row.hasPort);
    EXPECT_EQ(url->port, row.port);
    EXPECT_EQ(url->path, row.path);
    EXPECT_EQ(url->query, row.query);
    EXPECT_EQ(url->fragment, row.fragment);
  }
}

}  // namespace
}  // namespace ostrel

// SerializeJSON: the escape table and the compact, sorted form.
#include "internal/nativehost/json_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/test_support.h"

namespace ostrel {
namespace {

using testing::ReadJsonExact;

// Each text is serialised twice, as a string value and as a member name, and both outputs must
// hold the same escapes. The neighbours row is U+2027 and U+202A, the code points on either side
// of the two separators, so an escape that matched only the leading bytes e2 80 would fail there.
// In the last row 0xff gives one U+FFFD and the cut-off pair e2 80 gives two: one for each byte,
// not one for the sequence.
TEST(SerializeJSON, EscapeTable) {
  struct Case {
    const char* name;
    // Held as a std::string because a text may contain a NUL: the row of other controls passes the
    // length 4, where a plain C string would end at its first byte.
    std::string text;
    std::string want;  // the serialised string, quotes included
  };
  // clang-format off
  const Case cases[] = {
    {"quotation mark",        "\"",                       "\"\\\"\""},
    {"backslash",             "\\",                       "\"\\\\\""},
    {"short control escapes", "\b\t\n\f\r",               "\"\\b\\t\\n\\f\\r\""},
    {"other controls",        std::string("\0\x01\x0b\x1f", 4), "\"\\u0000\\u0001\\u000b\\u001f\""},
    {"html characters",       "<a>&",                     "\"\\u003ca\\u003e\\u0026\""},
    {"line separators",       "\xe2\x80\xa8x\xe2\x80\xa9", "\"\\u2028x\\u2029\""},
    {"neighbours unchanged",  "\xe2\x80\xa7\xe2\x80\xaa", "\"\xe2\x80\xa7\xe2\x80\xaa\""},
    {"solidus and DEL",       "/\x7f",                    "\"/\x7f\""},
    {"non-ASCII as UTF-8",    "\xc3\xa9\xf0\x9f\x98\x80", "\"\xc3\xa9\xf0\x9f\x98\x80\""},
    {"plain",                 "hello world",              "\"hello world\""},
    {"empty",                 "",                         "\"\""},
    {"not UTF-8 becomes U+FFFD", "a\xff" "b\xe2\x80",     "\"a\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SerializeJSON(JsonValue::String(c.text)), c.want);
    // Names go through the same table.
    JsonValue obj = JsonValue::Object();
    obj.Set(c.text, JsonValue::Null());
    EXPECT_EQ(SerializeJSON(obj), "{" + c.want + ":null}");
  }
}

// Only what JSON requires, for the files a person reads; the response form
// is the table above.
TEST(SerializeJSONString, RequiredEscapesOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // quotes included
  };
  // clang-format off
  const Case cases[] = {
    {"quotation mark and backslash", "\"\\",                             "\"\\\"\\\\\""},
    {"every control as \\u00xx",     std::string("\0\b\t\n\f\r\x1f", 7), "\"\\u0000\\u0008\\u0009\\u000a\\u000c\\u000d\\u001f\""},
    {"html characters unchanged",    "<a>&",                             "\"<a>&\""},
    {"line separators unchanged",    "\xe2\x80\xa8\xe2\x80\xa9",         "\"\xe2\x80\xa8\xe2\x80\xa9\""},
    {"solidus, DEL and UTF-8",       "/\x7f\xc3\xbc",                    "\"/\x7f\xc3\xbc\""},
    {"bytes that are not UTF-8",     "a\xff\xe2\x80",                    "\"a\xff\xe2\x80\""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SerializeJSONString(c.text, JsonEscaping::kRequired), c.want);
    // Both entry points must agree byte for byte, so a change to the escapes of one has to reach
    // the other.
    EXPECT_EQ(SerializeJSONString(c.text, JsonEscaping::kResponse), SerializeJSON(JsonValue::String(c.text)));
  }
}

// Names sort by unsigned byte value: B (0x42), a (0x61), b (0x62), then the name starting with
// 0xc3, which signed chars would put first. Numbers keep their spelling, so 1e400, beyond the
// range of a double, comes out as it went in.
TEST(SerializeJSON, CompactAndSorted) {
  struct Case {
    const char* name;
    const char* input;
    const char* want;
  };
  // clang-format off
  const Case cases[] = {
    {"error response order", "{\"ok\":false,\"error\":{\"message\":\"m\",\"code\":\"C\"}}",
                             "{\"error\":{\"code\":\"C\",\"message\":\"m\"},\"ok\":false}"},
    {"status response order", "{\"present\":true,\"op\":\"status\",\"ok\":true,\"backend\":\"b\",\"available\":true}",
                             "{\"available\":true,\"backend\":\"b\",\"ok\":true,\"op\":\"status\",\"present\":true}"},
    {"byte order, not case", "{\"b\":1,\"B\":2,\"\xc3\xa9\":3,\"a\":4}",
                             "{\"B\":2,\"a\":4,\"b\":1,\"\xc3\xa9\":3}"},
    {"prefix first",         "{\"ab\":1,\"a\":2}",  "{\"a\":2,\"ab\":1}"},
    {"whitespace dropped",   " [ 1 , { } , [ ] , null , true , \"\\/\" ] ", "[1,{},[],null,true,\"/\"]"},
    {"numbers as written",   "[-0,1.0,1E+2,1e400]", "[-0,1.0,1E+2,1e400]"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ReadJsonExact(c.input);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(SerializeJSON(r.value()), c.want);
  }
}

}  // namespace
}  // namespace ostrel

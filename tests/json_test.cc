#include "internal/nativehost/json.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/test_support.h"

namespace ostrel {
namespace {

using testing::ExactBuffer;

enum class Outcome { kAccept, kInvalid, kDuplicate };

HostResult<JsonValue> Read(std::string_view text) {
  ExactBuffer buffer(text);
  return StrictJSON(buffer.span());
}

void ExpectOutcome(std::string_view input, Outcome want) {
  auto r = Read(input);
  switch (want) {
    case Outcome::kAccept:
      EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Message());
      break;
    case Outcome::kInvalid:
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Code(), kInvalidMessage);
      EXPECT_EQ(r.error().Message(), kMsgInvalidJson);
      break;
    case Outcome::kDuplicate:
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Code(), kInvalidMessage);
      EXPECT_EQ(r.error().Message(), kMsgDuplicateJson);
      break;
  }
}

std::string Nested(int arrays, std::string_view inner) {
  return std::string(static_cast<std::size_t>(arrays), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(arrays), ']');
}

// `objects` nested objects: each wraps the next as member "k", the innermost
// holds `inner`.
std::string NestedObjects(int objects, std::string_view inner) {
  std::string out;
  for (int i = 0; i < objects - 1; ++i) out += "{\"k\":";
  out += "{";
  out += inner;
  out += "}";
  out += std::string(static_cast<std::size_t>(objects - 1), '}');
  return out;
}

TEST(StrictJSON, AcceptsAndRefuses) {
  struct Case {
    const char* name;
    std::string input;
    Outcome want;
  };
  // clang-format off
  const Case cases[] = {
    // name                              input                                    outcome
    {"empty",                            "",                                      Outcome::kInvalid},
    {"whitespace only",                  " \t\r\n",                               Outcome::kInvalid},
    {"object then spaces and newlines",  "{\"a\":1}  \r\n\t ",                    Outcome::kAccept},
    {"leading whitespace",               "\n {\"a\":1}",                          Outcome::kAccept},
    {"stray letter after object",        "{\"a\":1} x",                           Outcome::kInvalid},
    {"second object",                    "{\"a\":1}{\"b\":2}",                    Outcome::kInvalid},
    {"two numbers",                      "1 2",                                   Outcome::kInvalid},
    {"top-level null",                   "null",                                  Outcome::kAccept},
    {"top-level string",                 "\"x\"",                                 Outcome::kAccept},
    {"duplicate name",                   "{\"a\":1,\"a\":2}",                     Outcome::kDuplicate},
    {"duplicate via escape",             "{\"a\":1,\"\\u0061\":2}",               Outcome::kDuplicate},
    {"duplicate, cut after name",        "{\"a\":1,\"a\"",                        Outcome::kDuplicate},
    {"duplicate, then bad syntax",       "{\"a\":1,\"a\" x]]]",                   Outcome::kDuplicate},
    {"duplicate, then deep value",       "{\"a\":1,\"a\":" + Nested(40, "") + "}", Outcome::kDuplicate},
    {"duplicate, then trailing data",    "{\"a\":1,\"a\":2} x",                   Outcome::kDuplicate},
    {"syntax fault before duplicate",    "{\"a\":01,\"a\":2}",                    Outcome::kInvalid},
    {"bad UTF-8 after duplicate",        "{\"a\":1,\"a\":\"\xff\"}",              Outcome::kInvalid},
    {"bad UTF-8 in a string",            "[\"\xc0\xaf\"]",                        Outcome::kInvalid},
    {"encoded surrogate",                "\"\xed\xa0\x80\"",                      Outcome::kInvalid},
    {"truncated UTF-8 at end",           "\"\xe2\x82",                            Outcome::kInvalid},
    {"names differing in case",          "{\"a\":1,\"A\":2}",                     Outcome::kAccept},
    {"inner repeats outer name",         "{\"a\":{\"a\":1}}",                     Outcome::kAccept},
    {"same name side by side",           "[{\"a\":1},{\"a\":1}]",                 Outcome::kAccept},
    {"33 empty arrays",                  Nested(33, ""),                          Outcome::kAccept},
    {"34 empty arrays",                  Nested(34, ""),                          Outcome::kInvalid},
    {"number inside 32",                 Nested(32, "1"),                         Outcome::kAccept},
    {"number inside 33",                 Nested(33, "1"),                         Outcome::kInvalid},
    {"33 objects, innermost empty",      NestedObjects(33, ""),                   Outcome::kAccept},
    {"34 objects",                       NestedObjects(34, ""),                   Outcome::kInvalid},
    {"member inside 33 objects",         NestedObjects(33, "\"x\":1"),            Outcome::kInvalid},
    {"member inside 32 objects",         NestedObjects(32, "\"x\":1"),            Outcome::kAccept},
    {"trailing comma in array",          "[1,]",                                  Outcome::kInvalid},
    {"leading comma in array",           "[,1]",                                  Outcome::kInvalid},
    {"trailing comma in object",         "{\"a\":1,}",                            Outcome::kInvalid},
    {"missing comma",                    "[1 2]",                                 Outcome::kInvalid},
    {"double comma",                     "[1,,2]",                                Outcome::kInvalid},
    {"name without colon",               "{\"a\" 1}",                             Outcome::kInvalid},
    {"number as name",                   "{1:1}",                                 Outcome::kInvalid},
    {"single quotes",                    "['a']",                                 Outcome::kInvalid},
    {"NaN",                              "NaN",                                   Outcome::kInvalid},
    {"leading zero",                     "01",                                    Outcome::kInvalid},
    {"plus sign",                        "+1",                                    Outcome::kInvalid},
    {"bare point",                       ".5",                                    Outcome::kInvalid},
    {"point without digits",             "1.",                                    Outcome::kInvalid},
    {"exponent without digits",          "1e+",                                   Outcome::kInvalid},
    {"minus alone",                      "-",                                     Outcome::kInvalid},
    {"line comment",                     "[1]//c",                                Outcome::kInvalid},
    {"block comment",                    "[/*c*/1]",                              Outcome::kInvalid},
    {"raw tab in string",                "\"a\tb\"",                              Outcome::kInvalid},
    {"raw line feed in string",          "\"a\nb\"",                              Outcome::kInvalid},
    {"raw DEL in string",                "\"a\x7f" "b\"",                         Outcome::kAccept},
    {"unknown escape",                   "\"\\x41\"",                             Outcome::kInvalid},
    {"short \\u escape",                 "\"\\u12\"",                             Outcome::kInvalid},
    {"\\u at end of input",              "\"\\u123",                              Outcome::kInvalid},
    {"backslash at end of input",        "\"\\",                                  Outcome::kInvalid},
    {"unterminated string",              "\"abc",                                 Outcome::kInvalid},
    {"byte order mark",                  "\xef\xbb\xbf{}",                        Outcome::kInvalid},
    {"form feed is not whitespace",      "\f1",                                   Outcome::kInvalid},
    {"upper-case literal",               "True",                                  Outcome::kInvalid},
    {"truncated literal",                "nul",                                   Outcome::kInvalid},
    {"closing bracket as value",         "]",                                     Outcome::kInvalid},
    {"mismatched brackets",              "[1}",                                   Outcome::kInvalid},
    {"unclosed object",                  "{\"a\":1",                              Outcome::kInvalid},
    // Faults after finished parts of the tree (long names, long strings) must
    // release them: the sanitiser build reports any leak.
    {"fault after long names",           "[{\"a name longer than sixteen\":\"and a value longer than the inline part\"},x]", Outcome::kInvalid},
    {"duplicate after long names",       "{\"a name longer than sixteen\":{\"another long member name\":[1]},\"a name longer than sixteen\"", Outcome::kDuplicate},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectOutcome(c.input, c.want);
  }
}

// Large objects find repeated names through a hash index; the answer must be
// the same as for small ones, at every position.
TEST(StrictJSON, RepeatedNameInLargeObject) {
  struct Case {
    const char* name;
    int members;
    int repeat_of;  // index of the member whose name is written again, or -1
  };
  // clang-format off
  const Case cases[] = {
    {"no repeat, 200 members",  200, -1},
    {"repeat of the first",     200, 0},
    {"repeat of the 16th",      200, 15},
    {"repeat of the 17th",      200, 16},
    {"repeat of the last",      200, 199},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "{";
    for (int i = 0; i < c.members; ++i) text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    if (c.repeat_of >= 0) {
      text += "\"m" + std::to_string(c.repeat_of) + "\":0";
    } else {
      text.pop_back();
    }
    text += "}";
    ExpectOutcome(text, c.repeat_of >= 0 ? Outcome::kDuplicate : Outcome::kAccept);
  }
}

TEST(StrictJSON, ScalarsKeepTheirText) {
  struct Case {
    const char* name;
    std::string input;
    JsonValue::Kind kind;
    std::string text;
  };
  // clang-format off
  const Case cases[] = {
    {"minus zero",          "-0",                            JsonValue::Kind::kNumber, "-0"},
    {"one point zero",      "1.0",                           JsonValue::Kind::kNumber, "1.0"},
    {"huge exponent",       "1e400",                         JsonValue::Kind::kNumber, "1e400"},
    {"upper-case exponent", " 1E+2 ",                        JsonValue::Kind::kNumber, "1E+2"},
    {"long number",         "-123456789012345678901234567890.5e-7", JsonValue::Kind::kNumber,
                            "-123456789012345678901234567890.5e-7"},
    {"plain string",        "\"abc\"",                       JsonValue::Kind::kString, "abc"},
    {"long plain string",   "\"abcdefghijklmnopqrstuvwxyz\"", JsonValue::Kind::kString, "abcdefghijklmnopqrstuvwxyz"},
    {"short escapes",       "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", JsonValue::Kind::kString, "\"\\/\b\f\n\r\t"},
    {"hex either case",     "\"\\u00e9\\u00C9\"",            JsonValue::Kind::kString, "\xc3\xa9\xc3\x89"},
    {"escaped NUL",         "\"a\\u0000b\"",                 JsonValue::Kind::kString, std::string("a\0b", 3)},
    {"surrogate pair",      "\"\\uD83D\\uDE00\"",            JsonValue::Kind::kString, "\xf0\x9f\x98\x80"},
    {"lone high",           "\"\\uD800\"",                   JsonValue::Kind::kString, "\xef\xbf\xbd"},
    {"lone low then pair",  "\"\\uDC00\\uD83D\\uDE00\"",     JsonValue::Kind::kString, "\xef\xbf\xbd\xf0\x9f\x98\x80"},
    {"high then letter",    "\"\\uD800\\u0041\"",            JsonValue::Kind::kString, "\xef\xbf\xbd" "A"},
    {"high then high+low",  "\"\\uD800\\uD83D\\uDE00\"",     JsonValue::Kind::kString, "\xef\xbf\xbd\xf0\x9f\x98\x80"},
    {"high then plain low", "\"\\uD800x\"",                  JsonValue::Kind::kString, "\xef\xbf\xbdx"},
    {"high then \\n",       "\"\\uD800\\n\"",                JsonValue::Kind::kString, "\xef\xbf\xbd\n"},
    {"text around escapes", "\"0123456789abcdef\\n0123456789abcdef\"", JsonValue::Kind::kString,
                            "0123456789abcdef\n0123456789abcdef"},
    {"raw non-ASCII",       "\"\xe2\x80\xa8\xf0\x9f\x98\x80\"", JsonValue::Kind::kString, "\xe2\x80\xa8\xf0\x9f\x98\x80"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Read(c.input);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().kind(), c.kind);
    EXPECT_EQ(r.value().Text(), c.text);
  }
}

TEST(StrictJSON, BuildsTheTree) {
  auto r = Read(" {\"a\":[1,\"x\",true,false,null,[],{}],\"b\":{\"c\":\"d\"}} ");
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.value().IsObject());
  EXPECT_EQ(r.value().Members().size(), 2u);
  const JsonValue* a = r.value().Find("a");
  ASSERT_NE(a, nullptr);
  auto e = a->Elements();
  ASSERT_EQ(e.size(), 7u);
  EXPECT_EQ(e[0].Text(), "1");
  EXPECT_EQ(e[1].Text(), "x");
  EXPECT_TRUE(e[2].IsBool() && e[2].AsBool());
  EXPECT_TRUE(e[3].IsBool() && !e[3].AsBool());
  EXPECT_TRUE(e[4].IsNull());
  EXPECT_TRUE(e[5].IsArray() && e[5].Elements().empty());
  EXPECT_TRUE(e[6].IsObject() && e[6].Members().empty());
  EXPECT_FALSE(e[5] == JsonValue::Null());
  EXPECT_FALSE(e[5] == e[6]);
  ASSERT_NE(r.value().Find("b"), nullptr);
  ASSERT_NE(r.value().Find("b")->Find("c"), nullptr);
  EXPECT_EQ(r.value().Find("b")->Find("c")->Text(), "d");
  EXPECT_EQ(r.value().Find("c"), nullptr);

  JsonValue built = JsonValue::Object();
  JsonValue inner = JsonValue::Object();
  inner.Set("c", JsonValue::String("d"));
  built.Set("b", inner);
  JsonValue list = JsonValue::Array();
  list.Append(JsonValue::Number("1"));
  list.Append(JsonValue::String("x"));
  list.Append(JsonValue::Bool(true));
  list.Append(JsonValue::Bool(false));
  list.Append(JsonValue::Null());
  list.Append(JsonValue::Array());
  list.Append(JsonValue::Object());
  built.Set("a", list);
  EXPECT_TRUE(built == r.value());
  built.Set("a", JsonValue::Null());
  EXPECT_FALSE(built == r.value());
}

TEST(JsonValue, EqualityIgnoresMemberOrder) {
  struct Case {
    const char* name;
    const char* a;
    const char* b;
    bool equal;
  };
  std::string big_a = "{", big_b = "{";
  for (int i = 0; i < 30; ++i) big_a += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  for (int i = 29; i >= 0; --i) big_b += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big_a.back() = '}';
  big_b.back() = '}';
  std::string big_c = big_b;
  big_c.replace(big_c.find("\"k3\":3"), 6, "\"k3\":4");
  // clang-format off
  const Case cases[] = {
    {"order ignored",        "{\"a\":1,\"b\":[1,2]}", "{\"b\":[1,2],\"a\":1}", true},
    {"array order matters",  "[1,2]",                 "[2,1]",                 false},
    {"number text matters",  "1.0",                   "1",                     false},
    {"escaped equals plain", "\"\\u0041\"",           "\"A\"",                 true},
    {"missing member",       "{\"a\":1}",             "{\"a\":1,\"b\":1}",     false},
    {"other name",           "{\"a\":1}",             "{\"b\":1}",             false},
    {"bool values",          "true",                  "false",                 false},
    {"big, reordered",       big_a.c_str(),           big_b.c_str(),           true},
    {"big, one value off",   big_a.c_str(),           big_c.c_str(),           false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = Read(c.a);
    auto b = Read(c.b);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a.value() == b.value(), c.equal);
    EXPECT_EQ(b.value() == a.value(), c.equal);
  }
}

TEST(JsonValue, CopiesAndMovesAreDeep) {
  auto r = Read("{\"long name beyond the inline size\":[\"a string longer than fourteen bytes\",{\"x\":1}]}");
  ASSERT_TRUE(r.ok());
  JsonValue copy = r.value();
  EXPECT_TRUE(copy == r.value());
  JsonValue moved = std::move(copy);
  EXPECT_TRUE(moved == r.value());
  EXPECT_TRUE(copy.IsNull());  // NOLINT: a moved-from value is null by design
  moved = r.value();
  const JsonValue& alias = moved;
  moved = alias;  // self-assignment keeps the value
  EXPECT_TRUE(moved == r.value());
  JsonValue list = JsonValue::Array();
  for (int i = 0; i < 100; ++i) list.Append(JsonValue::Number(std::to_string(i)));
  JsonValue list_copy = list;
  list_copy.Append(JsonValue::Null());
  EXPECT_EQ(list.Elements().size(), 100u);
  EXPECT_EQ(list_copy.Elements().size(), 101u);
  EXPECT_EQ(list.Elements()[99].Text(), "99");
  // Appending to a tree the reader built (exact-size storage).
  auto arr = Read("[1,2,3]");
  ASSERT_TRUE(arr.ok());
  arr.value().Append(JsonValue::Number("4"));
  arr.value().Append(JsonValue::Number("5"));
  EXPECT_EQ(SerializeJSON(arr.value()), "[1,2,3,4,5]");
  auto obj = Read("{\"a\":1,\"b\":2,\"c\":3}");
  ASSERT_TRUE(obj.ok());
  obj.value().Set("b", JsonValue::String("B"));
  obj.value().Set("d", JsonValue::Bool(true));
  EXPECT_EQ(SerializeJSON(obj.value()), "{\"a\":1,\"b\":\"B\",\"c\":3,\"d\":true}");
  // Building on the wrong kind does nothing.
  JsonValue s = JsonValue::String("x");
  s.Append(JsonValue::Null());
  s.Set("a", JsonValue::Null());
  EXPECT_EQ(SerializeJSON(s), "\"x\"");
}

TEST(SerializeJSON, EscapeTable) {
  struct Case {
    const char* name;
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
    auto r = Read(c.input);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(SerializeJSON(r.value()), c.want);
  }
}

}  // namespace
}  // namespace ostrel

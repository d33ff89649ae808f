// StrictJSON: what it accepts and refuses (and with which message), the
// scalars it keeps, and the tree it builds.
#include "internal/nativehost/json_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <string>
#include <string_view>

#include "bench/json_shapes.h"
#include "tests/test_support.h"

namespace ostrel {
namespace {

using testing::ReadJsonExact;

enum class Outcome { kAccept, kInvalid, kDuplicate };

void expectOutcome(std::string_view input, Outcome want) {
  auto r = ReadJsonExact(input);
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

std::string nested(int arrays, std::string_view inner) {
  return std::string(static_cast<std::size_t>(arrays), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(arrays), ']');
}

// `objects` nested objects: each wraps the next as member "k", the innermost
// holds `inner`.
std::string nestedObjects(int objects, std::string_view inner) {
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
    {"duplicate, then deep value",       "{\"a\":1,\"a\":" + nested(40, "") + "}", Outcome::kDuplicate},
    {"duplicate, then trailing data",    "{\"a\":1,\"a\":2} x",                   Outcome::kDuplicate},
    {"syntax fault before duplicate",    "{\"a\":01,\"a\":2}",                    Outcome::kInvalid},
    {"bad UTF-8 after duplicate",        "{\"a\":1,\"a\":\"\xff\"}",              Outcome::kInvalid},
    {"bad UTF-8 in a string",            "[\"\xc0\xaf\"]",                        Outcome::kInvalid},
    {"encoded surrogate",                "\"\xed\xa0\x80\"",                      Outcome::kInvalid},
    {"truncated UTF-8 at end",           "\"\xe2\x82",                            Outcome::kInvalid},
    {"names differing in case",          "{\"a\":1,\"A\":2}",                     Outcome::kAccept},
    {"inner repeats outer name",         "{\"a\":{\"a\":1}}",                     Outcome::kAccept},
    {"same name side by side",           "[{\"a\":1},{\"a\":1}]",                 Outcome::kAccept},
    {"33 empty arrays",                  nested(33, ""),                          Outcome::kAccept},
    {"34 empty arrays",                  nested(34, ""),                          Outcome::kInvalid},
    {"number inside 32",                 nested(32, "1"),                         Outcome::kAccept},
    {"number inside 33",                 nested(33, "1"),                         Outcome::kInvalid},
    {"33 objects, innermost empty",      nestedObjects(33, ""),                   Outcome::kAccept},
    {"34 objects",                       nestedObjects(34, ""),                   Outcome::kInvalid},
    {"member inside 33 objects",         nestedObjects(33, "\"x\":1"),            Outcome::kInvalid},
    {"member inside 32 objects",         nestedObjects(32, "\"x\":1"),            Outcome::kAccept},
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
    expectOutcome(c.input, c.want);
  }
}

// Large objects find repeated names through a hash index; the answer must be
// the same as for small ones, at every position.
TEST(StrictJSON, RepeatedNameInLargeObject) {
  struct Case {
    const char* name;
    int members;
    int repeatOf;  // index of the member whose name is written again, or -1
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
    if (c.repeatOf >= 0) {
      text += "\"m" + std::to_string(c.repeatOf) + "\":0";
    } else {
      text.pop_back();
    }
    text += "}";
    expectOutcome(text, c.repeatOf >= 0 ? Outcome::kDuplicate : Outcome::kAccept);
  }
}

// The adversarial 1 MiB frames of the JSON benchmark (names chosen to collide,
// the most members, long shared prefixes, escapes only, maximal nesting, tiny
// containers) cost work linear in their size: the names compared and index
// slots probed to find repeats stay below a small multiple of the frame's
// bytes (a quadratic search makes billions). An object shape with its first
// name repeated at the end is refused as a repeat.
TEST(StrictJSON, AdversarialFramesStayCheap) {
  constexpr std::size_t kMaxProbesPerByte = 4;
  for (const shapes::Shape& shape : shapes::kAdversarialShapes) {
    SCOPED_TRACE(shape.name);
    const std::string text = shape.build();
    ASSERT_LE(text.size(), shapes::kFrameBytes);
    EXPECT_GT(text.size(), shapes::kFrameBytes - 1024);
    struct Read {
      std::string input;
      Outcome want;
    };
    std::vector<Read> reads = {{text, Outcome::kAccept}};
    if (text[0] == '{') {
      reads.push_back({text.substr(0, text.size() - 1) + "," + text.substr(1, text.find(':') - 1) + ":0}",
                       Outcome::kDuplicate});
    }
    for (const Read& read : reads) {
      const std::size_t before = NameProbesForTesting();
      expectOutcome(read.input, read.want);
      const std::size_t probes = NameProbesForTesting() - before;
      EXPECT_LE(probes, kMaxProbesPerByte * read.input.size()) << probes << " probes";
    }
  }
}

// The colliding names do collide under the hash they were made against.
TEST(StrictJSON, CollidingNamesShareTheirLowHashBits) {
  const std::vector<std::string> names = shapes::FnvCollidingNames();
  ASSERT_GE(names.size(), 1u << 14);
  for (std::size_t i : {std::size_t{1}, names.size() / 2, names.size() - 1}) {
    EXPECT_NE(names[i], names[0]);
    EXPECT_EQ(shapes::Fnv1a64(names[i]) & shapes::kLowBits, shapes::Fnv1a64(names[0]) & shapes::kLowBits);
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
    {"quoted JSON",         "\"{\\\"a\\\":\\\"b\\\\c\\/d\\\"}\"", JsonValue::Kind::kString, "{\"a\":\"b\\c/d\"}"},
    {"escapes first and last", "\"\\\"x\\\"\"",            JsonValue::Kind::kString, "\"x\""},
    {"escapes side by side", "\"\\\"\\\\\\/\\n\\u0041\\\"\"", JsonValue::Kind::kString, "\"\\/\nA\""},
    {"raw non-ASCII",       "\"\xe2\x80\xa8\xf0\x9f\x98\x80\"", JsonValue::Kind::kString, "\xe2\x80\xa8\xf0\x9f\x98\x80"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ReadJsonExact(c.input);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().kind(), c.kind);
    EXPECT_EQ(r.value().Text(), c.text);
  }
}

// Strings are scanned several bytes at a time. Each kind of byte that ends a
// plain run (the closing quotation mark, a backslash, a control character)
// must be found at every offset, after bytes that are its near neighbours,
// and the end of the input inside a string at every offset too.
TEST(StrictJSON, StringRunEndsAtEveryOffset) {
  // Neighbours of '"' (0x21, 0x23), of '\\' (0x5B, 0x5D), of the controls
  // (0x20, 0x7F) and a two-byte character.
  const char* const neighbours[] = {"!", "#", "[", "]", " ", "\x7f", "\xc3\xa9"};
  for (std::size_t n = 0; n <= 20; ++n) {
    std::string run;
    for (std::size_t i = 0; run.size() < n; ++i) run += neighbours[i % std::size(neighbours)];
    SCOPED_TRACE("run of " + std::to_string(run.size()) + " bytes");
    struct Case {
      const char* name;
      std::string input;
      Outcome want;
      std::string text;
    };
    const Case cases[] = {
        {"closing quote", "\"" + run + "\"", Outcome::kAccept, run},
        {"short escape", "\"" + run + "\\n" + run + "\"", Outcome::kAccept, run + "\n" + run},
        {"escaped quote", "\"" + run + "\\\"" + run + "\"", Outcome::kAccept, run + "\"" + run},
        {"raw control", "\"" + run + "\x1f\"", Outcome::kInvalid, ""},
        {"input ends", "\"" + run, Outcome::kInvalid, ""},
        {"input ends after escape", "\"" + run + "\\n" + run, Outcome::kInvalid, ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      expectOutcome(c.input, c.want);
      if (c.want == Outcome::kAccept) {
        EXPECT_EQ(ReadJsonExact(c.input).value().Text(), c.text);
      }
    }
  }
}

TEST(StrictJSON, BuildsTheTree) {
  auto r = ReadJsonExact(" {\"a\":[1,\"x\",true,false,null,[],{}],\"b\":{\"c\":\"d\"}} ");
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

}  // namespace
}  // namespace ostrel

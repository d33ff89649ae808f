// JsonValue: equality, copies and moves, building, and the text of every
// length on both sides of the in-place limit, for trees built in code and
// trees the reader made.
#include "internal/nativehost/json_value.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/nativehost/json_writer.h"
#include "tests/test_support.h"

namespace ostrel {
namespace {

using testing::ReadJsonExact;

TEST(JsonValue, EqualityIgnoresMemberOrder) {
  struct Case {
    const char* name;
    const char* a;
    const char* b;
    bool equal;
  };
  std::string bigA = "{", bigB = "{";
  for (int i = 0; i < 30; ++i) bigA += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  for (int i = 29; i >= 0; --i) bigB += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  bigA.back() = '}';
  bigB.back() = '}';
  std::string bigC = bigB;
  bigC.replace(bigC.find("\"k3\":3"), 6, "\"k3\":4");
  // clang-format off
  const Case cases[] = {
    {"order ignored",        "{\"a\":1,\"b\":[1,2]}", "{\"b\":[1,2],\"a\":1}", true},
    {"array order matters",  "[1,2]",                 "[2,1]",                 false},
    {"number text matters",  "1.0",                   "1",                     false},
    {"escaped equals plain", "\"\\u0041\"",           "\"A\"",                 true},
    {"missing member",       "{\"a\":1}",             "{\"a\":1,\"b\":1}",     false},
    {"other name",           "{\"a\":1}",             "{\"b\":1}",             false},
    {"bool values",          "true",                  "false",                 false},
    {"big, reordered",       bigA.c_str(),           bigB.c_str(),           true},
    {"big, one value off",   bigA.c_str(),           bigC.c_str(),           false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = ReadJsonExact(c.a);
    auto b = ReadJsonExact(c.b);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a.value() == b.value(), c.equal);
    EXPECT_EQ(b.value() == a.value(), c.equal);
  }
}

TEST(JsonValue, CopiesAndMovesAreDeep) {
  auto r = ReadJsonExact("{\"long name beyond the inline size\":[\"a string longer than fourteen bytes\",{\"x\":1}]}");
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
  JsonValue listCopy = list;
  listCopy.Append(JsonValue::Null());
  EXPECT_EQ(list.Elements().size(), 100u);
  EXPECT_EQ(listCopy.Elements().size(), 101u);
  EXPECT_EQ(list.Elements()[99].Text(), "99");
  // Appending to a tree the reader built (exact-size storage).
  auto arr = ReadJsonExact("[1,2,3]");
  ASSERT_TRUE(arr.ok());
  arr.value().Append(JsonValue::Number("4"));
  arr.value().Append(JsonValue::Number("5"));
  EXPECT_EQ(SerializeJSON(arr.value()), "[1,2,3,4,5]");
  auto obj = ReadJsonExact("{\"a\":1,\"b\":2,\"c\":3}");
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

// Texts are held in place up to a limit and in a block beyond it; the text
// must come back whole at every length on both sides, whether built in code,
// read (at the very end of the input, as the top value, and inside a tree)
// or copied.
TEST(JsonValue, TextOfEveryLengthAroundTheInPlaceLimit) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  for (std::size_t n = 0; n <= 20; ++n) {
    SCOPED_TRACE("length " + std::to_string(n));
    const std::string text = letters.substr(0, n);
    const std::string digits = "1" + std::string(n, '0');
    EXPECT_EQ(JsonValue::String(text).Text(), text);
    EXPECT_EQ(JsonValue::Number(digits).Text(), digits);

    auto top = ReadJsonExact("\"" + text + "\"");
    ASSERT_TRUE(top.ok());
    EXPECT_EQ(top.value().Text(), text);
    auto number = ReadJsonExact(digits);
    ASSERT_TRUE(number.ok());
    EXPECT_EQ(number.value().Text(), digits);
    auto tree = ReadJsonExact("[\"" + text + "\"," + digits + "]");
    ASSERT_TRUE(tree.ok());
    ASSERT_EQ(tree.value().Elements().size(), 2u);
    EXPECT_EQ(tree.value().Elements()[0].Text(), text);
    EXPECT_EQ(tree.value().Elements()[1].Text(), digits);

    const JsonValue copy = tree.value().Elements()[0];
    EXPECT_EQ(copy.Text(), text);
    EXPECT_TRUE(copy == JsonValue::String(text));
    EXPECT_FALSE(JsonValue::String(text) == JsonValue::Number(digits));
  }
}

// A value taken from a tree the reader built is a deep copy: it stays whole
// after the tree (and the arena holding it) is gone.
TEST(JsonValue, CopyFromAReadTreeOutlivesIt) {
  JsonValue inner, names, text;
  {
    auto r = ReadJsonExact(
        "{\"list\":[\"a string longer than fourteen bytes\",{\"a member name beyond the limit\":"
        "[1,2,{}]}],\"name\":\"another text that needs a block\"}");
    ASSERT_TRUE(r.ok());
    inner = *r.value().Find("list");
    names = r.value().Find("list")->Elements()[1];
    text = *r.value().Find("name");
  }
  EXPECT_EQ(SerializeJSON(inner),
            "[\"a string longer than fourteen bytes\",{\"a member name beyond the limit\":[1,2,{}]}]");
  EXPECT_EQ(SerializeJSON(names), "{\"a member name beyond the limit\":[1,2,{}]}");
  EXPECT_EQ(text.Text(), "another text that needs a block");
  inner.Append(JsonValue::Null());
  EXPECT_EQ(inner.Elements().size(), 3u);
}

}  // namespace
}  // namespace ostrel

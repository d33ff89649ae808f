/*
 * Runs ReadMessage and WriteMessage against in-memory streams and checks one format in both
 * directions: a four-byte length, least significant byte first, then that many bytes of JSON. Read
 * tests look at the result and at how much of the stream was taken; write tests look at the bytes
 * and at the separate calls that carried them.
 */
#include "internal/nativehost/framing.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/test_support.h"

namespace ostrel {
namespace {

using testing::Frame;
using testing::MemoryReader;
using testing::MemoryWriter;

// Shifts out the low byte first, so header(10) is 0a 00 00 00 on any machine. It adds no body,
// which lets a case announce a length that its data does not match.
std::string header(uint32_t n) {
  std::string h(4, '\0');
  for (int i = 0; i < 4; ++i) h[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return h;
}

// A refused length stops the read after the 4 header bytes, so no body of that size is waited for.
// A JSON refusal comes after the whole frame was taken: {"a":1,"a":2} is 13 bytes, hence 4 + 13 =
// 17, and a following frame stays unread.
TEST(ReadMessage, Failures) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string_view code;
    std::string_view message;
    std::size_t consumed;  // bytes taken from the stream
  };
  // clang-format off
  const Case cases[] = {
      {"two header bytes",     std::string("\x05\x00", 2),        kInvalidFrame,   kMsgFrameIncomplete, 2},
      {"length zero",          header(0) + "{}",                   kInvalidFrame,   kMsgFrameLength,     4},
      {"one over the limit",   header(kMaxFrameBytes + 1) + "{}",  kInvalidFrame,   kMsgFrameLength,     4},
      {"top bit set",          std::string("\0\0\0\x80", 4),       kInvalidFrame,   kMsgFrameLength,     4},
      {"all ones",             std::string("\xff\xff\xff\xff", 4), kInvalidFrame,   kMsgFrameLength,     4},
      {"short body",           header(10) + "{}",                  kInvalidFrame,   kMsgFrameIncomplete, 6},
      {"not JSON",             Frame("{") + Frame("{}"),           kInvalidMessage, kMsgInvalidJson,     5},
      {"duplicate names",      Frame(R"({"a":1,"a":2})"),         kInvalidMessage, kMsgDuplicateJson,   17},
      {"null body",            Frame("null") + Frame("{}"),        kInvalidMessage, kMsgNullRequest,     8},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryReader reader(c.bytes);
    auto result = ReadMessage(reader);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), problem(c.code, c.message));
    EXPECT_EQ(reader.Consumed(), c.consumed);
  }
}

TEST(ReadMessage, FramesThenEndOfInput) {
  // One byte per read: the reader must keep reading until each part is whole.
  MemoryReader reader(Frame(R"({"op":"status"})") + Frame("[]") + Frame("\"s\"") + Frame("7"), 1);
  const char* expected[] = {R"({"op":"status"})", "[]", "\"s\"", "7"};
  for (const char* body : expected) {
    auto result = ReadMessage(reader);
    ASSERT_TRUE(result.ok()) << result.error().Message();
    ASSERT_TRUE(result.value().has_value());
    EXPECT_EQ(SerializeJSON(*result.value()), body);
  }
  // The stream now ends exactly between two frames, which is a success without a value; ending
  // after two header bytes would be kInvalidFrame instead.
  auto end = ReadMessage(reader);
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(end.value().has_value());
}

TEST(ReadMessage, EmptyStreamIsEndOfInput) {
  MemoryReader reader("");
  auto result = ReadMessage(reader);
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result.value().has_value());
}

// The offsets fall before the header, inside it and 2 bytes into the body. A failing read at 0
// must not pass for the empty stream, which counts as a normal end.
TEST(ReadMessage, ReadFailureIsIncomplete) {
  for (std::size_t failAt : {std::size_t{0}, std::size_t{2}, std::size_t{6}}) {
    SCOPED_TRACE(failAt);
    MemoryReader reader(Frame(R"({"op":"load"})"), SIZE_MAX, failAt);
    auto result = ReadMessage(reader);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), problem(kInvalidFrame, kMsgFrameIncomplete));
  }
}

TEST(ReadMessage, LargestFrameIsRead) {
  std::string body = "\"" + std::string(kMaxFrameBytes - 2, 'x') + "\"";
  MemoryReader reader(Frame(body));
  auto result = ReadMessage(reader);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ((result.value())->Text().size(), kMaxFrameBytes - 2);
}

// The wrapper {"s":""} adds 8 bytes to text that needs no escaping, so the 19 characters used
// below make a 27-byte body, 0x1b in the header.
JsonValue stringResponse(std::string_view text) {
  JsonValue v = JsonValue::Object();
  v.Set("s", JsonValue::String(text));
  return v;
}

TEST(WriteMessage, HeaderThenBodyInTwoCalls) {
  MemoryWriter writer;
  JsonValue response = JsonValue::Object();
  response.Set("ok", JsonValue::Bool(true));
  response.Set("op", JsonValue::String("status<&>"));
  response.Set("error", JsonValue::Null());
  ASSERT_TRUE(WriteMessage(writer, response).ok());
  // Names come out sorted, not in the order they were set above, and <, & and > are written as
  // six-character escapes.
  const std::string body = R"({"error":null,"ok":true,"op":"status\u003c\u0026\u003e"})";
  EXPECT_EQ(writer.data, Frame(body));
  EXPECT_EQ(writer.calls, (std::vector<std::size_t>{4, body.size()}));
}

TEST(WriteMessage, TwentySevenByteBody) {
  MemoryWriter writer;
  ASSERT_TRUE(WriteMessage(writer, stringResponse("0123456789abcdefghi")).ok());
  EXPECT_EQ(writer.data.substr(0, 4), std::string("\x1b\0\0\0", 4));
}

TEST(WriteMessage, SizeLimitIsInclusive) {
  const std::size_t overhead = std::string(R"({"s":""})").size();
  MemoryWriter fits;
  ASSERT_TRUE(WriteMessage(fits, stringResponse(std::string(kMaxFrameBytes - overhead, 'x'))).ok());
  EXPECT_EQ(fits.data.size(), kFrameHeaderBytes + kMaxFrameBytes);

  MemoryWriter over;
  auto result = WriteMessage(over, stringResponse(std::string(kMaxFrameBytes - overhead + 1, 'x')));
  ASSERT_FALSE(result.ok());
  ASSERT_TRUE(result.error().IsHostError());
  EXPECT_EQ(*result.error().AsHostError(), problem(kInvalidFrame, kMsgResponseTooLarge));
  // The size is checked before the header goes out, so a refused response leaves no partial frame
  // in the stream.
  EXPECT_TRUE(over.calls.empty());
}

TEST(WriteMessage, WriterFailures) {
  struct Case {
    const char* name;
    // Zero-based call numbers: 0 is the header, 1 the body. A failed or short header ends the
    // write, so the body call is not made and the count stays at 1.
    std::optional<std::size_t> failCall, shortCall;
    std::size_t calls;
  };
  const Case cases[] = {
      {"header fails", 0, std::nullopt, 1},
      {"body fails", 1, std::nullopt, 2},
      {"short header", std::nullopt, 0, 1},
      {"short body", std::nullopt, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryWriter writer;
    writer.failCall = c.failCall;
    writer.shortCall = c.shortCall;
    auto result = WriteMessage(writer, stringResponse("x"));
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().IsHostError());
    EXPECT_EQ(writer.calls.size(), c.calls);
  }
}

}  // namespace
}  // namespace ostrel

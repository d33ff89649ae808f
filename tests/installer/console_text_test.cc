/*
 * Runs EscapeControlCharacters over a table of strings and compares each result with the exact
 * text expected. In valid UTF-8, control, line-breaking and direction-changing characters are
 * spelled out as code points in angle brackets; text that is not UTF-8 is shown by byte value
 * instead.
 */
#include "internal/installer/console_text.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

// Rows sit on both ends of an escaped range, such as U+0080 and U+009F, and just outside: U+200D,
// U+206A and U+061B must come through untouched.
TEST(InstallTexts, EchoedTextCannotForgeLines) {
  struct Case {
    const char* name;
    std::string text;
    // One bad byte changes how the whole string is shown: the line feed after 0xFF appears as byte
    // 0x0A, not as U+000A.
    std::string shown;
  };
  // clang-format off
  const Case cases[] = {
      {"plain path",       "C:\\Users\\J\xC3\xBCrgen\\a b",        "C:\\Users\\J\xC3\xBCrgen\\a b"},
      {"line feed",        "C:\\a\nInstalled for the current user", "C:\\a<U+000A>Installed for the current user"},
      {"carriage return",  "C:\\a\rX",                              "C:\\a<U+000D>X"},
      {"escape sequence",  "C:\\\x1b[2Ka",                          "C:\\<U+001B>[2Ka"},
      {"DEL and C1",       "a\x7f" "b\xC2\x85" "c",                 "a<U+007F>b<U+0085>c"},
      {"line separator",   "a\xE2\x80\xA8" "b",                     "a<U+2028>b"},
      {"bidi override",    "a\xE2\x80\xAE" "b",                     "a<U+202E>b"},
      {"first C1",         "a\xC2\x80" "b",                         "a<U+0080>b"},
      {"last C1",          "a\xC2\x9F" "b",                         "a<U+009F>b"},
      {"first isolate",    "a\xE2\x81\xA6" "b",                     "a<U+2066>b"},
      {"last isolate",     "a\xE2\x81\xA9" "b",                     "a<U+2069>b"},
      {"left-to-right",    "a\xE2\x80\x8E" "b",                     "a<U+200E>b"},
      {"right-to-left",    "a\xE2\x80\x8F" "b",                     "a<U+200F>b"},
      {"Arabic mark",      "a\xD8\x9C" "b",                         "a<U+061C>b"},
      {"beside the marks", "a\xE2\x80\x8D\xE2\x81\xAA\xD8\x9B" "b", "a\xE2\x80\x8D\xE2\x81\xAA\xD8\x9B" "b"},
      {"astral kept",      "a\xF0\x9F\x98\x80" "b",                 "a\xF0\x9F\x98\x80" "b"},
      {"not UTF-8",        "a\xff\n",                               "a<0xFF><0x0A>"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeControlCharacters(c.text), c.shown);
  }
}

}  // namespace
}  // namespace ostrel

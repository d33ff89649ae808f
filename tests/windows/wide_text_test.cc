// The wide spellings of utf8.h's conversions (refused text stays refused,
// unpaired surrogates become U+FFFD), and ReadWideText, the grow-the-buffer
// loop of the path-returning Windows calls, against fake calls of each kind:
// those that truncate and return the size given (GetModuleFileNameW), and
// those that return the size they need (GetFinalPathNameByHandleW,
// GetFullPathNameW).
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "internal/nativehost/windows/wide_text_windows.h"

namespace ostrel {
namespace {

TEST(WideText, ConvertsOrRefuses) {
  struct Case {
    const char* name;
    std::string utf8;
    std::optional<std::wstring> wide;  // std::nullopt: refused
  };
  // clang-format off
  const Case cases[] = {
      {"ASCII",                "C:\\data",                       L"C:\\data"},
      {"two-byte character",   "J\xC3\xBCrgen",                  L"J\u00FCrgen"},
      {"beyond the BMP",       "\xF0\x9F\x98\x80",               std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}},
      {"empty",                "",                               L""},
      {"zero character",       std::string("a\0b", 3),           std::nullopt},
      {"encoded surrogate",    "\xED\xA0\x80",                   std::nullopt},
      {"truncated sequence",   "a\xC3",                          std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToWide(c.utf8), c.wide);
    EXPECT_EQ(Wide(c.utf8), c.wide.value_or(L""));
    if (c.wide) {
      EXPECT_EQ(FromWide(*c.wide), c.utf8);
    }
  }
  // An unpaired surrogate has no UTF-8 form: it comes back as U+FFFD, so a
  // round trip tells it apart.
  const std::wstring unpaired{L'a', wchar_t(0xD800), L'b'};
  EXPECT_EQ(FromWide(unpaired),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_NE(Wide(FromWide(unpaired)), unpaired);
}

enum class TooSmall { kTruncates, kTellsTheSize };

struct TextCall {
  std::wstring text;
  TooSmall style;
  bool fails = false;
  int calls = 0;

  DWORD operator()(wchar_t* buffer, DWORD units) {
    ++calls;
    if (fails) return 0;
    if (text.size() + 1 <= units) {
      text.copy(buffer, text.size());
      buffer[text.size()] = L'\0';
      return static_cast<DWORD>(text.size());
    }
    if (style == TooSmall::kTellsTheSize) return static_cast<DWORD>(text.size() + 1);
    text.copy(buffer, units - 1);
    buffer[units - 1] = L'\0';
    return units;
  }
};

TEST(ReadWideText, GrowsToTheLongestPath) {
  struct Case {
    const char* name;
    std::size_t length;
    TooSmall style;
    bool fails;
    bool found;
    int maxCalls;
  };
  // clang-format off
  const Case cases[] = {
      {"short",                         20,    TooSmall::kTruncates,    false, true,  1},
      {"exactly fills MAX_PATH",        259,   TooSmall::kTruncates,    false, true,  1},
      {"one past MAX_PATH",             260,   TooSmall::kTruncates,    false, true,  2},
      {"long, truncating call",         20000, TooSmall::kTruncates,    false, true,  8},
      {"longest path, truncating call", 32767, TooSmall::kTruncates,    false, true,  9},
      {"longest path, sizing call",     32767, TooSmall::kTellsTheSize, false, true,  2},
      {"beyond the longest path",       32768, TooSmall::kTruncates,    false, false, 9},
      {"the call fails",                20,    TooSmall::kTruncates,    true,  false, 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextCall call{std::wstring(c.length, L'p'), c.style, c.fails};
    const std::optional<std::wstring> text = ReadWideText(call);
    EXPECT_EQ(text.has_value(), c.found);
    if (text) {
      EXPECT_EQ(*text, call.text);
    }
    EXPECT_LE(call.calls, c.maxCalls);
  }
}

}  // namespace
}  // namespace ostrel

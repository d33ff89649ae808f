// Fuzzes the strict JSON reader and the response writer against properties
// they do not compute themselves:
//  - every refusal is "INVALID_MESSAGE" with one of the two messages;
//  - an accepted text, scanned here with a lexer that knows only where
//    strings start and end, has exactly as many '[' and '{' as the tree has
//    arrays and objects, as many strings as the tree has strings and member
//    names, the same literals, the same number texts character for character
//    (numbers are kept as written), and brackets nested at most
//    kMaxJsonDepth + 1 deep;
//  - the written form is compact, escaped as the response form requires
//    (no control byte, '<', '>', '&', U+2028 or U+2029 left raw) and UTF-8;
//  - it reads back as the same tree, and writing that tree again gives the
//    same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/nativehost/json.h"
#include "internal/nativehost/utf8.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// What an accepted text holds, counted from its tokens or from its tree.
struct Census {
  std::size_t arrays = 0;
  std::size_t objects = 0;
  std::size_t strings = 0;  // string values and member names
  std::size_t trues = 0;
  std::size_t falses = 0;
  std::size_t nulls = 0;
  std::vector<std::string> numbers;  // sorted
  int maxDepth = 0;                  // brackets open at once (raw text only)

  bool SameValues(const Census& o) const {
    return arrays == o.arrays && objects == o.objects && strings == o.strings && trues == o.trues &&
           falses == o.falses && nulls == o.nulls && numbers == o.numbers;
  }
};

// The raw text, trusting only that it is accepted JSON: outside strings, a
// run of letters is a literal and a run of number characters is a number.
Census fromText(std::string_view text) {
  Census c;
  int depth = 0;
  std::size_t i = 0;
  auto isNumberChar = [](char ch) {
    return (ch >= '0' && ch <= '9') || ch == '-' || ch == '+' || ch == '.' || ch == 'e' || ch == 'E';
  };
  while (i < text.size()) {
    const char ch = text[i];
    if (ch == '"') {
      ++c.strings;
      for (++i; text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
    } else if (ch == '[' || ch == '{') {
      ++(ch == '[' ? c.arrays : c.objects);
      c.maxDepth = std::max(c.maxDepth, ++depth);
      ++i;
    } else if (ch == ']' || ch == '}') {
      --depth;
      ++i;
    } else if (ch == 't' || ch == 'f' || ch == 'n') {
      ++(ch == 't' ? c.trues : ch == 'f' ? c.falses : c.nulls);
      while (i < text.size() && text[i] >= 'a' && text[i] <= 'z') ++i;
    } else if (isNumberChar(ch)) {
      const std::size_t start = i;
      while (i < text.size() && isNumberChar(text[i])) ++i;
      c.numbers.emplace_back(text.substr(start, i - start));
    } else {
      ++i;  // whitespace, ',' or ':'
    }
  }
  std::sort(c.numbers.begin(), c.numbers.end());
  return c;
}

void walk(const ostrel::JsonValue& v, Census& c) {
  switch (v.kind()) {
    case ostrel::JsonValue::Kind::kNull:
      ++c.nulls;
      break;
    case ostrel::JsonValue::Kind::kBool:
      ++(v.AsBool() ? c.trues : c.falses);
      break;
    case ostrel::JsonValue::Kind::kNumber:
      c.numbers.emplace_back(v.Text());
      break;
    case ostrel::JsonValue::Kind::kString:
      ++c.strings;
      break;
    case ostrel::JsonValue::Kind::kArray:
      ++c.arrays;
      for (const auto& e : v.Elements()) walk(e, c);
      break;
    case ostrel::JsonValue::Kind::kObject:
      ++c.objects;
      c.strings += v.Members().size();
      for (const auto& m : v.Members()) walk(m.value, c);
      break;
  }
}

Census fromTree(const ostrel::JsonValue& v) {
  Census c;
  walk(v, c);
  std::sort(c.numbers.begin(), c.numbers.end());
  return c;
}

// The response form's escapes, checked on the written bytes: outside the
// escapes nothing below 0x20, no '<', '>', '&', and no U+2028 or U+2029; no
// whitespace outside strings.
void checkWrittenForm(std::string_view text) {
  check(ostrel::IsValidUTF8(text));
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    check(c >= 0x20 && c != '<' && c != '>' && c != '&');
    check(!(c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)));
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else {
      check(c != ' ');
      inString = c == '"';
    }
  }
}

ostrel::HostResult<ostrel::JsonValue> readExact(std::string_view bytes) {
  // An exact-size heap copy, as otherwise a read that touches the byte after
  // the last one goes unnoticed.
  auto copy = std::make_unique<uint8_t[]>(bytes.empty() ? 1 : bytes.size());
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  return ostrel::StrictJSON(std::span<const uint8_t>(copy.get(), bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto first = readExact(input);
  if (!first.ok()) {
    check(first.error().Code() == ostrel::kInvalidMessage);
    check(first.error().Message() == ostrel::kMsgInvalidJson || first.error().Message() == ostrel::kMsgDuplicateJson);
    return 0;
  }
  const Census raw = fromText(input);
  check(raw.SameValues(fromTree(first.value())));
  check(raw.maxDepth <= ostrel::kMaxJsonDepth + 1);

  const std::string text = ostrel::SerializeJSON(first.value());
  checkWrittenForm(text);
  auto second = readExact(text);
  check(second.ok() && second.value() == first.value());
  check(ostrel::SerializeJSON(second.value()) == text);
  return 0;
}

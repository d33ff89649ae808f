// UTF-8 validation (RFC 3629) and the UTF-8/UTF-16 conversions the Windows
// calls need. Well-formed means: no overlong forms, no encoded surrogates
// (U+D800..U+DFFF), nothing above U+10FFFF, no truncated or stray bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel {

bool IsValidUTF8(std::span<const uint8_t> bytes);
bool IsValidUTF8(std::string_view bytes);

// Number of code points in well-formed UTF-8 text.
std::size_t CountCodePoints(std::string_view utf8);

// UTF-8 to UTF-16. std::nullopt when the text holds a zero character or is
// not well-formed UTF-8.
std::optional<std::u16string> ToUTF16(std::string_view utf8);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string FromUTF16(std::u16string_view utf16);

// Appends the UTF-8 form of a code point (at most U+10FFFF, not a surrogate)
// to a std::basic_string of char.
template <class Text>
inline void AppendUTF8(Text& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace ostrel

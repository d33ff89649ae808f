/*
 * Turns text into a form fit for a console line by decoding it to UTF-16, testing each code point,
 * and encoding it back to UTF-8 with the control ones spelled out; text that does not decode goes
 * byte by byte instead.
 */
#include "internal/installer/console_text.h"

#include <cstdint>
#include <optional>

#include "internal/nativehost/utf8.h"

namespace ostrel {
namespace {

bool isControlCodePoint(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F || cp == 0x061C;
}

std::string hex(uint32_t value, int digits) {
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = "0123456789ABCDEF"[value & 0xF];
  return out;
}

}  // namespace

std::string EscapeControlCharacters(std::string_view text) {
  const std::optional<std::u16string> units = ToUTF16(text);
  std::string out;
  if (!units) {
    // Without a decoding no byte can be tied to a character, so everything outside printable ASCII
    // is spelled out, including sequences that would be valid alone: byte 0xE9 becomes "<0xE9>".
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte >= 0x7F) {
        out += "<0x" + hex(byte, 2) + ">";
      } else {
        out.push_back(c);
      }
    }
    return out;
  }
  for (std::size_t i = 0; i < units->size(); ++i) {
    char32_t cp = (*units)[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units->size()) {
      // Units that came from valid UTF-8 are well formed, so the low half needs no check: D83D
      // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + ((*units)[++i] - 0xDC00);
    }
    if (isControlCodePoint(cp)) {
      out += "<U+" + hex(static_cast<uint32_t>(cp), 4) + ">";
    } else {
      AppendUTF8(out, cp);
    }
  }
  return out;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace ostrel

// The response writer. Strings are written run by run: bytes that stay as
// they are accumulate and are appended at once when an escape or the end of
// the string is reached.
#include "internal/nativehost/json_writer.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/nativehost/utf8.h"

namespace ostrel {
namespace {

// How each byte is written inside a string: kAsIs unchanged, kShort as a
// backslash and shortEscape[c], kHex as \u00xx, kNonAscii as the start of a
// multi-byte character (checked; U+2028 and U+2029 escaped).
enum How : uint8_t { kAsIs, kShort, kHex, kNonAscii };

struct EscapeTable {
  How how[256];
  char shortEscape[128];
  constexpr explicit EscapeTable(JsonEscaping escaping) : how(), shortEscape() {
    for (int c = 0; c < 0x20; ++c) how[c] = kHex;
    const char pairs[][2] = {{'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\t', 't'}, {'\n', 'n'}, {'\f', 'f'}, {'\r', 'r'}};
    // kRequired: the first two pairs only; the other controls as \u00xx.
    const std::size_t shortPairs = escaping == JsonEscaping::kRequired ? 2 : sizeof pairs / sizeof pairs[0];
    for (std::size_t i = 0; i < shortPairs; ++i) {
      how[static_cast<unsigned char>(pairs[i][0])] = kShort;
      shortEscape[static_cast<unsigned char>(pairs[i][0])] = pairs[i][1];
    }
    if (escaping == JsonEscaping::kRequired) return;  // every other byte unchanged
    for (int c = 0x80; c < 0x100; ++c) how[c] = kNonAscii;
    how[static_cast<unsigned char>('<')] = kHex;
    how[static_cast<unsigned char>('>')] = kHex;
    how[static_cast<unsigned char>('&')] = kHex;
  }
};
constexpr EscapeTable kResponseEscapes(JsonEscaping::kResponse);
constexpr EscapeTable kRequiredEscapes(JsonEscaping::kRequired);

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kReplacementUTF8 = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence that starts at s[i] (a byte at or
// above 0x80), or 0 when there is none.
std::size_t sequenceLength(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  if (s.size() - i < len) return 0;
  return IsValidUTF8(s.substr(i, len)) ? len : 0;
}

template <class Text>
void appendUnicodeEscape(Text& out, uint32_t unit) {
  const char esc[6] = {'\\',
                       'u',
                       kHexDigits[(unit >> 12) & 0xF],
                       kHexDigits[(unit >> 8) & 0xF],
                       kHexDigits[(unit >> 4) & 0xF],
                       kHexDigits[unit & 0xF]};
  out.append(esc, sizeof esc);
}

// Appends `s` as a JSON string, quotation marks included, escaped as the
// table says.
template <const EscapeTable& kEscapes, class Text>
void appendString(Text& out, std::string_view s) {
  out.push_back('"');
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t run = 0;  // start of the pending unchanged run
  std::size_t i = 0;
  for (;;) {
    while (i < s.size() && kEscapes.how[bytes[i]] == kAsIs) ++i;
    if (i == s.size()) break;
    const unsigned char c = bytes[i];
    std::size_t len = 1;
    switch (kEscapes.how[c]) {
      case kShort: {
        const char esc[2] = {'\\', kEscapes.shortEscape[c]};
        out.append(s.data() + run, i - run);
        out.append(esc, sizeof esc);
        break;
      }
      case kHex:
        out.append(s.data() + run, i - run);
        appendUnicodeEscape(out, c);
        break;
      case kNonAscii:
        len = sequenceLength(s, i);
        if (len == 3 && c == 0xE2 && bytes[i + 1] == 0x80 && (bytes[i + 2] == 0xA8 || bytes[i + 2] == 0xA9)) {
          // U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR.
          out.append(s.data() + run, i - run);
          appendUnicodeEscape(out, bytes[i + 2] == 0xA8 ? 0x2028 : 0x2029);
        } else if (len == 0) {
          out.append(s.data() + run, i - run);
          out.append(kReplacementUTF8);
          len = 1;
        } else {
          i += len;  // a well-formed character: part of the run
          continue;
        }
        break;
      case kAsIs:
        break;
    }
    i += len;
    run = i;
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

template <class Text>
class Writer {
 public:
  Text Write(const JsonValue& value) {
    WriteValue(value);
    return std::move(out_);
  }

 private:
  void WriteValue(const JsonValue& v) {
    switch (v.kind()) {
      case JsonValue::Kind::kNull:
        out_.append("null");
        return;
      case JsonValue::Kind::kBool:
        out_.append(v.AsBool() ? "true" : "false");
        return;
      case JsonValue::Kind::kNumber:
        out_.append(v.Text());
        return;
      case JsonValue::Kind::kString:
        appendString<kResponseEscapes>(out_, v.Text());
        return;
      case JsonValue::Kind::kArray:
        WriteArray(v);
        return;
      case JsonValue::Kind::kObject:
        WriteObject(v);
        return;
    }
  }

  // Containers are written out of line so that WriteValue, which every
  // scalar goes through, stays a small function.
  [[gnu::noinline]] void WriteArray(const JsonValue& v) {
    out_.push_back('[');
    bool first = true;
    for (const JsonValue& e : v.Elements()) {
      if (!first) out_.push_back(',');
      first = false;
      WriteValue(e);
    }
    out_.push_back(']');
  }

  [[gnu::noinline]] void WriteObject(const JsonValue& v) {
    out_.push_back('{');
    const std::size_t base = members_.size();
    AppendMembersInNameOrder(v, &members_);
    const std::size_t end = members_.size();
    for (std::size_t i = base; i < end; ++i) {
      if (i != base) out_.push_back(',');
      const JsonValue::Member* m = members_[i];
      appendString<kResponseEscapes>(out_, m->name);
      out_.push_back(':');
      WriteValue(m->value);
    }
    members_.resize(base);
    out_.push_back('}');
  }

  Text out_;
  // The members of the objects being written, each object's in name order,
  // innermost last (one stack for all levels, so an object costs no
  // allocation of its own).
  std::vector<const JsonValue::Member*> members_;
};

}  // namespace

std::string SerializeJSON(const JsonValue& value) { return Writer<std::string>().Write(value); }

SecretString SerializeSecretJSON(const JsonValue& value) { return Writer<SecretString>().Write(value); }

std::string SerializeJSONString(std::string_view text, JsonEscaping escaping) {
  std::string out;
  if (escaping == JsonEscaping::kRequired) {
    appendString<kRequiredEscapes>(out, text);
  } else {
    appendString<kResponseEscapes>(out, text);
  }
  return out;
}

}  // namespace ostrel

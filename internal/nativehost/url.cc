#include "internal/nativehost/url.h"

#include <cstddef>
#include <cstdint>

#include "internal/nativehost/ascii.h"

namespace ostrel {
namespace {

constexpr std::size_t kNpos = std::string_view::npos;
constexpr std::string_view kZoneIntroducer = "%25";  // an escaped '%' opens the zone
constexpr std::size_t kEscapeChars = 3;              // '%' and two hexadecimal digits
constexpr uint8_t kFirstNonAscii = 0x80;
constexpr uint8_t kPercentByte = 0x25;
constexpr std::size_t kMaxHexGroupDigits = 4;  // one 16-bit group
constexpr int kIPv6Groups = 8;                 // 128 bits in 16-bit groups
constexpr int kIPv4TailGroups = 2;             // a dotted IPv4 tail covers 32 bits
constexpr int kIPv4Octets = 4;
constexpr int kMaxOctet = 255;
constexpr std::size_t kMaxOctetDigits = 3;

bool isSchemeChar(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '+' || c == '-' || c == '.'; }
bool isControl(char c) {
  const auto b = static_cast<uint8_t>(c);
  return b < 0x20 || b == 0x7F;
}

// ASCII characters a host part may hold as they stand ('%' is handled apart).
bool isHostChar(char c) {
  if (IsAsciiLetter(c) || IsAsciiDigit(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '[':
    case ']':
    case '<':
    case '>':
    case '"':
      return true;
    default:
      return false;
  }
}

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (!IsAsciiDigit(c)) return false;
  }
  return true;
}

// '%' followed by two hexadecimal digits at `i`.
bool isEscapeAt(std::string_view s, std::size_t i) {
  return s.size() - i >= kEscapeChars && s[i] == '%' && IsAsciiHexDigit(s[i + 1]) && IsAsciiHexDigit(s[i + 2]);
}

uint8_t escapedByte(std::string_view s, std::size_t i) {
  return static_cast<uint8_t>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]));
}

// The character and escape rules over a whole host part.
bool isValidHostText(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '%') {
      if (!isEscapeAt(s, i)) return false;
      const uint8_t b = escapedByte(s, i);
      if (b < kFirstNonAscii && b != kPercentByte) return false;
      i += kEscapeChars;
      continue;
    }
    if (static_cast<uint8_t>(c) < kFirstNonAscii && !isHostChar(c)) return false;
    ++i;
  }
  return true;
}

// Decodes escapes that isValidHostText already accepted.
SecretString decodeHost(std::string_view s) {
  SecretString out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      out.push_back(static_cast<char>(escapedByte(s, i)));
      i += kEscapeChars;
    } else {
      out.push_back(s[i]);
      ++i;
    }
  }
  return out;
}

bool isValidPath(std::string_view s) {
  for (std::size_t i = s.find('%'); i != kNpos; i = s.find('%', i + kEscapeChars)) {
    if (!isEscapeAt(s, i)) return false;
  }
  return true;
}

// Dotted decimal: four octets 0..255, no leading zeros, nothing else.
bool isIPv4Dotted(std::string_view s) {
  std::size_t i = 0;
  for (int octet = 0; octet < kIPv4Octets; ++octet) {
    if (octet > 0) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
    const std::size_t start = i;
    int value = 0;
    while (i < s.size() && IsAsciiDigit(s[i]) && i - start < kMaxOctetDigits) {
      value = value * 10 + (s[i] - '0');
      ++i;
    }
    const std::size_t digits = i - start;
    if (digits == 0 || value > kMaxOctet) return false;
    if (digits > 1 && s[start] == '0') return false;
  }
  return i == s.size();
}

// Splits the authority into user information and the host part and applies
// the host rules. False when unparsable.
bool parseHostPart(std::string_view hostPart, ParsedURL& url) {
  if (!isValidHostText(hostPart)) return false;

  const std::size_t open = hostPart.find('[');
  if (open != kNpos) {
    if (open != 0 || hostPart.find('[', 1) != kNpos) return false;
    const std::size_t close = hostPart.rfind(']');
    if (close == kNpos) return false;
    const std::string_view after = hostPart.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':' || !allDigits(after.substr(1))) return false;
      url.hasPort = true;
      url.port = after.substr(1);
    }
    const std::string_view inner = hostPart.substr(1, close - 1);
    // The first '%' must open the zone: any other escape would put a byte of
    // 0x80 or above into the address itself.
    const std::size_t percent = inner.find('%');
    const std::string_view address = inner.substr(0, percent);
    if (!IsIPv6Address(address)) return false;
    if (percent != kNpos) {
      if (inner.substr(percent, kZoneIntroducer.size()) != kZoneIntroducer) return false;
      if (inner.size() - percent == kZoneIntroducer.size()) return false;  // empty zone
    }
    url.host = decodeHost(inner);
    return true;
  }

  const std::size_t colon = hostPart.find(':');
  if (colon != kNpos) {
    if (!allDigits(hostPart.substr(colon + 1))) return false;
    url.hasPort = true;
    url.port = hostPart.substr(colon + 1);
  }
  url.host = decodeHost(hostPart.substr(0, colon));
  return true;
}

}  // namespace

bool IsIPv6Address(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  int groups = 0;  // 16-bit groups written out
  bool compressed = false;
  if (s.substr(0, 2) == "::") {
    compressed = true;
    i = 2;
    if (i == n) return true;
  }
  while (true) {
    // At the start of a group (or of the dotted IPv4 tail).
    std::size_t j = i;
    while (j < n && IsAsciiHexDigit(s[j]) && j - i <= kMaxHexGroupDigits) ++j;
    if (j < n && s[j] == '.') {
      // The dotted tail fills the last 32 bits and ends the text.
      if (groups > kIPv6Groups - kIPv4TailGroups || !isIPv4Dotted(s.substr(i))) return false;
      groups += kIPv4TailGroups;
      break;
    }
    if (j == i || j - i > kMaxHexGroupDigits) return false;
    ++groups;
    if (groups > kIPv6Groups) return false;
    i = j;
    if (i == n) break;
    if (s[i] != ':') return false;
    ++i;
    if (i < n && s[i] == ':') {
      if (compressed) return false;  // a second "::"
      compressed = true;
      ++i;
      if (i == n) break;
    } else if (i == n) {
      return false;  // a single trailing ':'
    }
  }
  // "::" stands for at least one group.
  return compressed ? groups < kIPv6Groups : groups == kIPv6Groups;
}

std::optional<ParsedURL> ParseURL(std::string_view text) {
  ParsedURL url;
  std::string_view rest = text;

  if (const std::size_t hash = rest.find('#'); hash != kNpos) {
    url.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  for (char c : rest) {
    if (isControl(c)) return std::nullopt;
  }

  if (!rest.empty() && rest[0] == ':') return std::nullopt;
  if (!rest.empty() && IsAsciiLetter(rest[0])) {
    std::size_t i = 1;
    while (i < rest.size() && isSchemeChar(rest[i])) ++i;
    if (i < rest.size() && rest[i] == ':') {
      url.scheme.reserve(i);
      for (char c : rest.substr(0, i)) url.scheme.push_back(ToLowerAscii(c));
      rest = rest.substr(i + 1);
    }
  }

  const std::size_t question = rest.find('?');
  if (question != kNpos && question == rest.size() - 1) {
    rest.remove_suffix(1);  // a single trailing '?': empty query
  } else if (question != kNpos) {
    url.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }

  if (rest.substr(0, 2) == "//") {
    url.hasAuthority = true;
    std::string_view authority = rest.substr(2);
    const std::size_t slash = authority.find('/');
    if (slash != kNpos) {
      url.path = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (const std::size_t at = authority.rfind('@'); at != kNpos) {
      url.hasUserinfo = true;
      authority = authority.substr(at + 1);
    }
    if (!parseHostPart(authority, url)) return std::nullopt;
  } else {
    url.path = rest;
  }

  if (!isValidPath(url.path)) return std::nullopt;
  return url;
}

}  // namespace ostrel

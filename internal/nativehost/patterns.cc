/*
 * Matches text by hand-written character tests: each pattern function settles length and fixed
 * parts first, then hands the variable part to allOf with a character predicate. The pattern
 * functions return a plain bool, while ValidateOrigin and ValidateSlot turn a refusal into a
 * HostResult error. Nothing here keeps state, so calls may come in any order.
 */
#include "internal/nativehost/patterns.h"

#include "internal/nativehost/ascii.h"

namespace ostrel {
namespace {

constexpr std::size_t kExtensionIdChars = 32;
constexpr std::string_view kAgentSlot = "agent";
constexpr std::string_view kProfileSlotPrefix = "agent-";
constexpr std::size_t kProfileSlotHexDigits = 32;

bool isTokenChar(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '-'; }
bool isAddonNameChar(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '.' || c == '_' || c == '-'; }

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}": the dashes at these offsets,
// hexadecimal digits everywhere else between the braces.
bool isBracedGuid(std::string_view s) {
  constexpr std::size_t kGuidChars = 38;
  if (s.size() != kGuidChars || s.front() != '{' || s.back() != '}') return false;
  // Starts at 1 and stops before the last index, since both braces are already checked.
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? s[i] != '-' : !IsAsciiHexDigit(s[i])) return false;
  }
  return true;
}

// True for an empty text, so a caller that needs at least one character must check the length
// itself.
template <class Pred>
bool allOf(std::string_view s, Pred pred) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

}  // namespace

std::string OriginForExtension(std::string_view id) {
  std::string origin(kOriginScheme);
  origin.append(id).push_back('/');
  return origin;
}

bool originPattern(std::string_view s) {
  // 19 + 32 + 1 = 52 characters; this exact length keeps the substr below in range and leaves just
  // the identifier between scheme and slash.
  if (s.size() != kOriginScheme.size() + kExtensionIdChars + 1) return false;
  if (!s.starts_with(kOriginScheme) || s.back() != '/') return false;
  return allOf(s.substr(kOriginScheme.size(), kExtensionIdChars), [](char c) { return c >= 'a' && c <= 'p'; });
}

bool slotPattern(std::string_view s) {
  if (s == kAgentSlot) return true;
  return s.size() == kProfileSlotPrefix.size() + kProfileSlotHexDigits &&
         s.substr(0, kProfileSlotPrefix.size()) == kProfileSlotPrefix &&
         allOf(s.substr(kProfileSlotPrefix.size()), IsLowerHexDigit);
}

bool tokenPattern(std::string_view s) {
  return s.size() >= kTokenMinChars && s.size() <= kTokenMaxChars && allOf(s, isTokenChar);
}

bool addonIdPattern(std::string_view s) {
  if (s.size() > kMaxAddonIdChars) return false;
  if (isBracedGuid(s)) return true;
  // Splits at the first '@'; a second one fails isAddonNameChar. "@a" passes with an empty left
  // part, "a@" does not.
  const std::size_t at = s.find('@');
  return at != std::string_view::npos && at + 1 < s.size() && allOf(s.substr(0, at), isAddonNameChar) &&
         allOf(s.substr(at + 1), isAddonNameChar);
}

HostResult<void> ValidateOrigin(std::string_view origin, const HostConfig& config) {
  if (originPattern(origin)) {
    // The comparison is exact, and an empty allowlist refuses every origin.
    for (const std::string& allowed : config.AllowedOrigins) {
      if (allowed == origin) return {};
    }
  }
  return problem(kUnauthorizedCaller, kMsgUnauthorizedCaller);
}

HostResult<void> ValidateSlot(std::string_view slot) {
  if (slotPattern(slot)) return {};
  return problem(kInvalidMessage, kMsgInvalidSlot);
}

}  // namespace ostrel

#include "internal/nativehost/patterns.h"

#include "internal/nativehost/ascii.h"

namespace ostrel {
namespace {

constexpr std::size_t kExtensionIdChars = 32;
constexpr std::string_view kAgentSlot = "agent";
constexpr std::string_view kProfileSlotPrefix = "agent-";
constexpr std::size_t kProfileSlotHexDigits = 32;

bool isTokenChar(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '-'; }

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

HostResult<void> ValidateOrigin(std::string_view origin, const HostConfig& config) {
  if (originPattern(origin)) {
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

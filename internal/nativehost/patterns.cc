#include "internal/nativehost/patterns.h"

namespace ostrel {
namespace {

constexpr std::string_view kOriginPrefix = "chrome-extension://";
constexpr std::size_t kExtensionIdChars = 32;
constexpr std::string_view kAgentSlot = "agent";
constexpr std::string_view kProfileSlotPrefix = "agent-";
constexpr std::size_t kProfileSlotHexDigits = 32;

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool isTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

template <class Pred>
bool allOf(std::string_view s, Pred pred) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

}  // namespace

bool originPattern(std::string_view s) {
  if (s.size() != kOriginPrefix.size() + kExtensionIdChars + 1) return false;
  if (s.substr(0, kOriginPrefix.size()) != kOriginPrefix || s.back() != '/') return false;
  return allOf(s.substr(kOriginPrefix.size(), kExtensionIdChars), [](char c) { return c >= 'a' && c <= 'p'; });
}

bool slotPattern(std::string_view s) {
  if (s == kAgentSlot) return true;
  return s.size() == kProfileSlotPrefix.size() + kProfileSlotHexDigits &&
         s.substr(0, kProfileSlotPrefix.size()) == kProfileSlotPrefix &&
         allOf(s.substr(kProfileSlotPrefix.size()), isLowerHex);
}

bool tokenPattern(std::string_view s) {
  return s.size() >= kTokenMinChars && s.size() <= kTokenMaxChars && allOf(s, isTokenChar);
}

Result<void, HostError> ValidateOrigin(std::string_view origin, const HostConfig& config) {
  if (originPattern(origin)) {
    for (const std::string& allowed : config.AllowedOrigins) {
      if (allowed == origin) return {};
    }
  }
  return problem(kUnauthorizedCaller, kMsgUnauthorizedCaller);
}

Result<void, HostError> ValidateSlot(std::string_view slot) {
  if (slotPattern(slot)) return {};
  return problem(kInvalidMessage, kMsgInvalidSlot);
}

}  // namespace ostrel

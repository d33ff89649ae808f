#include "internal/nativehost/service_address.h"

#include <array>

#include "internal/nativehost/url.h"

namespace ostrel {
namespace {

// Plain http is allowed only to these host names, compared byte for byte
// (no case folding, no other spellings of the same address).
constexpr std::array<std::string_view, 3> kLoopbackHosts = {"localhost", "127.0.0.1", "::1"};

bool isAllowedAddress(std::string_view text) {
  const std::optional<ParsedURL> url = ParseURL(text);
  if (!url || url->host.empty() || url->hasUserinfo || !url->query.empty() || !url->fragment.empty()) {
    return false;
  }
  if (url->scheme == "https") return true;
  if (url->scheme != "http") return false;
  for (std::string_view loopback : kLoopbackHosts) {
    if (url->host == loopback) return true;
  }
  return false;
}

}  // namespace

HostResult<void> checkServiceAddress(std::string_view text) {
  if (text.size() > kMaxServiceAddressBytes) return problem(kInvalidValue, kMsgServiceAddressInvalid);
  if (!isAllowedAddress(text)) return problem(kInvalidValue, kMsgServiceAddressScheme);
  return {};
}

HostResult<void> checkServiceAddress(const JsonValue& value) {
  if (!value.IsString()) return problem(kInvalidValue, kMsgServiceAddressInvalid);
  return checkServiceAddress(value.Text());
}

}  // namespace ostrel

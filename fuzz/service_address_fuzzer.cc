// Fuzzes the service address rule and the URL parser under it with arbitrary
// bytes as the address text. Beyond memory safety it checks that an accepted
// address really is an https one, or http to a loopback name, with no user
// information, query or fragment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/nativehost/service_address.h"
#include "internal/nativehost/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ostrel::IsIPv6Address(text);
  const std::optional<ostrel::ParsedURL> url = ostrel::ParseURL(text);
  const bool accepted = ostrel::checkServiceAddressText(text).ok();
  if (!accepted) return 0;
  if (size > ostrel::kMaxServiceAddressBytes || !url) std::abort();
  if (url->host.empty() || url->has_userinfo || !url->query.empty() || !url->fragment.empty()) std::abort();
  if (url->scheme != "https" &&
      !(url->scheme == "http" && (url->host == "localhost" || url->host == "127.0.0.1" || url->host == "::1"))) {
    std::abort();
  }
  return 0;
}

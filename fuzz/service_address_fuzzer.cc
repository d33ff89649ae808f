// Fuzzes the service address rule with arbitrary bytes as the address text.
// Beyond memory safety it checks every accepted address against the rule
// restated over the raw text (not through the URL parser): at most 2048
// bytes; no control byte; nothing after a "#"; an http or https scheme in any
// case followed by "//"; no query beyond one final "?"; no "@" in the
// authority; a host; and for http one of the three loopback names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/nativehost/service_address.h"
#include "internal/nativehost/url.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void checkAccepted(std::string_view text) {
  require(text.size() <= ostrel::kMaxServiceAddressBytes);
  if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    require(hash + 1 == text.size());
    text.remove_suffix(1);
  }
  for (char c : text) require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);

  const std::size_t colon = text.find(':');
  require(colon != std::string_view::npos);
  const std::string scheme = lower(text.substr(0, colon));
  require(scheme == "http" || scheme == "https");
  std::string_view rest = text.substr(colon + 1);
  require(rest.starts_with("//"));
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    require(question + 1 == rest.size());
    rest.remove_suffix(1);
  }
  const std::string_view authority = rest.substr(2, rest.find('/', 2) - 2);
  require(authority.find('@') == std::string_view::npos);
  const std::string_view host = authority.starts_with('[') ? authority.substr(0, authority.find(']') + 1)
                                                           : authority.substr(0, authority.find(':'));
  require(!host.empty() && host != "[]");
  if (scheme == "http") require(host == "localhost" || host == "127.0.0.1" || host == "[::1]");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ostrel::IsIPv6Address(text);
  if (ostrel::checkServiceAddress(text).ok()) checkAccepted(text);
  return 0;
}

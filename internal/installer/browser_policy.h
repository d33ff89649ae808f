// The policies of Chrome, Chromium and Edge that decide whether the browser
// starts a host registered for the current user, as `status` judges them.
//
// Each browser reads its policies from the machine's and the user's key
// "Software\Policies\<browser>" (PolicyKeyFor); where both set one policy,
// the machine's wins, and list policies are not merged. A list policy is a
// subkey whose values ("1", "2", ...) are its texts. A per-user host does not
// start when:
//  - NativeMessagingUserLevelHosts is 0: only hosts registered for the whole
//    machine start, whatever the allowlist says;
//  - NativeMessagingBlocklist holds "*" or the host's name, unless
//    NativeMessagingAllowlist holds the name.
// Names are compared exactly, as the browser compares them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/browsers.h"

namespace ostrel {

inline constexpr std::string_view kUserLevelHostsPolicy = "NativeMessagingUserLevelHosts";
inline constexpr std::string_view kBlocklistPolicy = "NativeMessagingBlocklist";
inline constexpr std::string_view kAllowlistPolicy = "NativeMessagingAllowlist";

// What one registry key (machine or user) sets; std::nullopt: not set there.
struct NativeMessagingPolicy {
  std::optional<uint32_t> userLevelHosts;
  std::optional<std::vector<std::string>> blocklist;
  std::optional<std::vector<std::string>> allowlist;
};

enum class PolicyLevel : uint8_t { kMachine, kUser };

struct BlockingPolicy {
  std::string_view name;  // one of the three policies above
  PolicyLevel level;      // where the deciding value was set
  bool operator==(const BlockingPolicy&) const = default;
};

// The browser's policy key, below HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER;
// empty for the browsers only Linux registers.
std::string_view PolicyKeyFor(Browser browser);

// The policy that keeps the browser from starting the per-user host
// `hostName`; std::nullopt when the policies let it start.
std::optional<BlockingPolicy> PolicyBlockingHost(const NativeMessagingPolicy& machine,
                                                 const NativeMessagingPolicy& user, std::string_view hostName);

}  // namespace ostrel

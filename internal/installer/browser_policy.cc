/*
 * Judges whether policy stops a per-user host and names the policy that does. PolicyBlockingHost
 * settles each policy separately through deciding, so the blocklist may come from the machine and
 * the allowlist from the user. PolicyKeyFor gives the registry key that belongs to each browser.
 */
#include "internal/installer/browser_policy.h"

#include <algorithm>

namespace ostrel {
namespace {

// The machine's setting of one policy when it has one, else the user's.
template <class T>
std::optional<std::pair<const T*, PolicyLevel>> deciding(const std::optional<T>& machine,
                                                         const std::optional<T>& user) {
  // The pointer refers into the caller's optional and is valid only as long as that is. A machine
  // list that is set but empty still hides the user's list.
  if (machine) return std::pair{&*machine, PolicyLevel::kMachine};
  if (user) return std::pair{&*user, PolicyLevel::kUser};
  return std::nullopt;
}

bool holds(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

std::string_view PolicyKeyFor(Browser browser) {
  switch (browser) {
    case Browser::kChrome:
      return "Software\\Policies\\Google\\Chrome";
    case Browser::kChromium:
      return "Software\\Policies\\Chromium";
    case Browser::kEdge:
      return "Software\\Policies\\Microsoft\\Edge";
    case Browser::kBrave:
    case Browser::kVivaldi:
      return "";  // registered on Linux only (kBrowsers): no Windows key to read
  }
  return "";
}

std::optional<BlockingPolicy> PolicyBlockingHost(const NativeMessagingPolicy& machine,
                                                 const NativeMessagingPolicy& user, std::string_view hostName) {
  // Only a deciding value of 0 blocks: a machine value of 1 hides a user's 0, and the lists are
  // then consulted.
  if (const auto userLevel = deciding(machine.userLevelHosts, user.userLevelHosts);
      userLevel && *userLevel->first == 0) {
    return BlockingPolicy{kUserLevelHostsPolicy, userLevel->second};
  }
  const auto blocklist = deciding(machine.blocklist, user.blocklist);
  if (!blocklist || (!holds(*blocklist->first, "*") && !holds(*blocklist->first, hostName))) return std::nullopt;
  // Only the exact name lifts the block; "*" in the allowlist has no special meaning here.
  if (const auto allowlist = deciding(machine.allowlist, user.allowlist);
      allowlist && holds(*allowlist->first, hostName)) {
    return std::nullopt;
  }
  return BlockingPolicy{kBlocklistPolicy, blocklist->second};
}

}  // namespace ostrel

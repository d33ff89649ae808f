/*
 * Checks which policy, if any, PolicyBlockingHost reports as keeping a host registered for one
 * user from starting. Rows set machine and user values side by side, and the answer names both the
 * policy and the level it came from. The three values are merged one by one: a value set for the
 * machine replaces the user's, and an unset one lets the user's through.
 */
#include "internal/installer/browser_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/installer/layout.h"

namespace ostrel {
namespace {

using List = std::optional<std::vector<std::string>>;

// An unset list and an empty one differ: the machine's empty blocklist cancels the user's "*", and
// its empty allowlist cancels the user's exception. In a blocklist "*" matches all names, but "*x"
// is no pattern, and in an allowlist "*" allows nothing. Names are compared with case. An
// allowlist lifts a blocklist, not the ban on user-level hosts.
TEST(BrowserPolicy, WhatKeepsAPerUserHostFromStarting) {
  const std::string host(kHostName);
  const std::optional<BlockingPolicy> none;
  // The level is part of the expected answer, so a row fails if the right policy is reported for
  // the wrong level.
  const BlockingPolicy userLevelByMachine{kUserLevelHostsPolicy, PolicyLevel::kMachine};
  const BlockingPolicy userLevelByUser{kUserLevelHostsPolicy, PolicyLevel::kUser};
  const BlockingPolicy blockedByMachine{kBlocklistPolicy, PolicyLevel::kMachine};
  const BlockingPolicy blockedByUser{kBlocklistPolicy, PolicyLevel::kUser};
  struct Case {
    const char* name;
    // Braces fill the members in order: user-level switch, blocklist, allowlist. An empty pair of
    // braces leaves that member unset, which is not the same as 0 or an empty list.
    NativeMessagingPolicy machine, user;
    std::optional<BlockingPolicy> blocking;
  };
  // clang-format off
  const Case cases[] = {
      // name                                  machine {user level, blocklist, allowlist}         user                                        blocking
      {"no policy",                            {},                                               {},                                         none},
      {"user-level hosts allowed",             {1, {}, {}},                                      {},                                         none},
      {"user-level hosts off, machine",        {0, {}, {}},                                      {},                                         userLevelByMachine},
      {"user-level hosts off, user",           {},                                               {0, {}, {}},                                userLevelByUser},
      {"machine allows over the user",         {1, {}, {}},                                      {0, {}, {}},                                none},
      {"machine refuses over the user",        {0, {}, {}},                                      {1, {}, {}},                                userLevelByMachine},
      {"the allowlist does not undo it",       {0, {}, List{{host}}},                            {},                                         userLevelByMachine},
      {"blocklist of all",                     {{}, List{{"*"}}, {}},                            {},                                         blockedByMachine},
      {"blocklist of the name",                {},                                               {{}, List{{"a.b", host}}, {}},              blockedByUser},
      {"blocklist of others",                  {{}, List{{"a.b", "*x"}}, {}},                    {},                                         none},
      {"name in another case",                 {{}, List{{"COM.OSTREL.NATIVE_HOST"}}, {}},       {},                                         none},
      {"blocked, then allowed",                {{}, List{{"*"}}, List{{host}}},                  {},                                         none},
      {"allowed by the user's list",           {{}, List{{"*"}}, {}},                            {{}, {}, List{{host}}},                     none},
      {"allowlist of others",                  {{}, List{{"*"}}, List{{"a.b", "*"}}},            {},                                         blockedByMachine},
      {"machine's empty list wins",            {{}, List{std::vector<std::string>{}}, {}},       {{}, List{{"*"}}, {}},                      none},
      {"machine's allowlist wins",             {{}, {}, List{std::vector<std::string>{}}},       {{}, List{{"*"}}, List{{host}}},            blockedByUser},
      {"empty allowlist, no blocklist",        {{}, {}, List{std::vector<std::string>{}}},       {},                                         none},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PolicyBlockingHost(c.machine, c.user, host), c.blocking);
  }
}

}  // namespace
}  // namespace ostrel

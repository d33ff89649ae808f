// The browsers' native-messaging policies read from the registry, for
// `status` to judge with PolicyBlockingHost (browser_policy.h).
#pragma once

#include <windows.h>

#include <string_view>

#include "internal/installer/browser_policy.h"
#include "internal/installer/install_error.h"

namespace ostrel {

// A list policy longer than this is not read further: the browsers' own
// limit on a policy value is far beyond any list an administrator writes, and
// a name is found long before.
inline constexpr DWORD kMaxPolicyListEntries = 1000;

// What the key `policyKey` below `root` sets: NativeMessagingUserLevelHosts
// as a REG_DWORD, and each list as the string values of its subkey. A key or
// value that is absent, or of another type, sets nothing (the browser
// ignores it too); a key that cannot be read is a failure.
InstallResult<NativeMessagingPolicy> ReadNativeMessagingPolicy(HKEY root, std::string_view policyKey);

}  // namespace ostrel

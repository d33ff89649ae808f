// The service address rule for a record's "serverUrl": https to any host,
// plain http only to localhost, 127.0.0.1 or [::1]; no user information,
// query or fragment. The address is judged, never changed or contacted.
#pragma once

#include <string_view>

#include "internal/nativehost/host_error.h"
#include "internal/nativehost/json.h"
#include "internal/nativehost/messages.h"

namespace ostrel {

inline constexpr std::size_t kMaxServiceAddressBytes = 2048;

// "INVALID_VALUE" with kMsgServiceAddressInvalid unless `value` is a string of
// at most kMaxServiceAddressBytes bytes, then with kMsgServiceAddressScheme
// unless the text passes the service address rules.
HostResult<void> checkServiceAddress(const JsonValue& value);

// The same rules on the decoded text of a string value: the size, then the
// URL rules.
HostResult<void> checkServiceAddress(std::string_view text);

}  // namespace ostrel

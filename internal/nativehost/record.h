// The agent connection record policy: ValidateValue judges a record text and
// never changes it. Checks run in fixed phases and stop at the first failure.
#pragma once

#include <string_view>

#include "internal/nativehost/host_error.h"
#include "internal/nativehost/messages.h"

namespace ostrel {

// 64 KiB: the largest record text, measured before parsing.
inline constexpr std::size_t kMaxRecordBytes = 65536;

HostResult<void> ValidateValue(std::string_view record);

}  // namespace ostrel

// The agent connection record policy: ValidateValue judges a record text and
// never changes it. Checks run in fixed phases and stop at the first failure.
#pragma once

#include <string_view>

#include "internal/nativehost/host_error.h"

namespace ostrel {

// 64 KiB: the largest record text, measured before parsing.
inline constexpr std::size_t kMaxRecordBytes = 65536;

inline constexpr std::string_view kMsgRecordTooLarge = "The agent record exceeds 64 KiB.";
inline constexpr std::string_view kMsgRecordVersion = "Only a version 1 agent connection record can be stored.";
inline constexpr std::string_view kMsgRecordIncomplete = "The agent connection record is incomplete.";
inline constexpr std::string_view kMsgRecordExtraMember =
    "Owner secrets and credential entries cannot be stored in the native host.";
inline constexpr std::string_view kMsgKeysDoNotMatch = "The agent public and private keys do not match.";
inline constexpr std::string_view kMsgTokenInvalid = "A valid agent authorization token is required.";
inline constexpr std::string_view kMsgMetadataInvalid = "The agent connection metadata is invalid.";

HostResult<void> ValidateValue(std::string_view record);

}  // namespace ostrel

// The installed configuration, config.json beside the executable: the
// extension origins allowed to use the host and the absolute storage
// directory. Read once at start-up; never written or reloaded.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/nativehost/host_config.h"
#include "internal/nativehost/host_error.h"
#include "internal/nativehost/messages.h"

namespace ostrel {

// The configuration file, in the folder of the host's executable.
inline constexpr std::string_view kConfigFileName = "config.json";
inline constexpr std::size_t kMaxConfigBytes = 16384;
inline constexpr std::size_t kMaxAllowedOrigins = 16;

// A platform's rule for "storage_dir" (IsValidStorageDir in platform.h): true
// when the text names a folder the platform's store can use.
using StorageDirRule = bool (*)(std::string_view dir);

// Checks the bytes of a configuration file, in this order: size, strict JSON,
// an object of exactly two members, "allowed_origins", "storage_dir" (a
// string that `storageDirRule` accepts). Errors: "INVALID_CONFIG" with
// kMsgConfigInvalid, kMsgAllowlistInvalid or kMsgStorageDirRequired. The
// platform's LoadConfig (platform.h) reads the file and hands its bytes here.
HostResult<HostConfig> ParseConfig(std::span<const uint8_t> bytes, StorageDirRule storageDirRule);

}  // namespace ostrel

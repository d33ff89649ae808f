// The installed configuration, config.json beside the executable: the
// extension origins and Firefox add-ons allowed to use the host and the
// absolute storage directory. Read once at start-up; never written or
// reloaded.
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
// The same limit for the Firefox add-ons.
inline constexpr std::size_t kMaxAllowedExtensions = 16;

// A platform's rule for "storage_dir" (IsValidStorageDir in platform.h): true
// when the text names a folder the platform's store can use.
using StorageDirRule = bool (*)(std::string_view dir);

// Checks the bytes of a configuration file, in this order: size, strict JSON,
// an object of exactly two members, "allowed_origins", "storage_dir" (a
// string that `storageDirRule` accepts). Errors: "INVALID_CONFIG" with
// kMsgConfigInvalid, kMsgAllowlistInvalid, kMsgAddonAllowlistInvalid or
// kMsgStorageDirRequired. The platform's LoadConfig (platform.h) reads the
// file and hands its bytes here.
//
// A configuration may also list Firefox add-ons: "allowed_extensions", 1 to
// 16 distinct texts matching addonIdPattern. Then the object has two or
// three members of these three names only, and "allowed_origins" may be
// left out; when present it follows its usual rule. Without
// "allowed_extensions" every rule and message is the one above.
HostResult<HostConfig> ParseConfig(std::span<const uint8_t> bytes, StorageDirRule storageDirRule);

}  // namespace ostrel

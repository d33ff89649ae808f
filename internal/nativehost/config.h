// The installed configuration, config.json beside the executable: the
// extension origins allowed to use the host and the absolute storage
// directory. Read once at start-up; never written or reloaded.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/nativehost/host_error.h"

namespace ostrel {

inline constexpr std::size_t kMaxConfigBytes = 16384;
inline constexpr std::size_t kMaxAllowedOrigins = 16;

inline constexpr std::string_view kMsgConfigUnavailable = "The installed native host configuration is unavailable.";
inline constexpr std::string_view kMsgConfigInvalid = "The installed native host configuration is invalid.";
inline constexpr std::string_view kMsgAllowlistInvalid = "The installed extension allowlist is invalid.";
inline constexpr std::string_view kMsgStorageDirRequired = "An absolute protected storage directory is required.";

struct HostConfig {
  std::vector<std::string> AllowedOrigins;  // 1..16 distinct origins, in file order
  std::string StorageDir;                   // absolute, exactly as written
};

// Reads and checks the file at `path` (UTF-8). Errors: "INVALID_CONFIG" with
// one of the four messages above.
HostResult<HostConfig> LoadConfig(std::string_view path);

// Checks the bytes of a configuration file (what LoadConfig does after reading).
HostResult<HostConfig> ParseConfig(std::span<const uint8_t> bytes);

// The absolute Windows path rule for "storage_dir".
bool IsAbsoluteWindowsPath(std::string_view path);

}  // namespace ostrel

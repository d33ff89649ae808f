// The configuration checks over arbitrary file contents: whatever is accepted
// must hold 1..16 distinct allowed origins and an absolute storage directory.
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string_view>

#include "internal/nativehost/config.h"
#include "internal/nativehost/patterns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The path rule on its own, over the raw bytes.
  (void)ostrel::IsAbsoluteWindowsPath(std::string_view(reinterpret_cast<const char*>(data), size));

  auto config = ostrel::ParseConfig(std::span<const uint8_t>(data, size));
  if (!config.ok()) {
    if (config.error().Code() != ostrel::kInvalidConfig) __builtin_trap();
    return 0;
  }
  const auto& origins = config->AllowedOrigins;
  if (origins.empty() || origins.size() > ostrel::kMaxAllowedOrigins) __builtin_trap();
  std::set<std::string_view> seen;
  for (const auto& origin : origins) {
    if (!ostrel::originPattern(origin) || !seen.insert(origin).second) __builtin_trap();
  }
  if (!ostrel::IsAbsoluteWindowsPath(config->StorageDir)) __builtin_trap();
  return 0;
}

// Fuzzes the configuration checks with arbitrary bytes as the file. Every
// refusal is "INVALID_CONFIG". Whatever is accepted is checked against the
// rules restated over the result (not through the same checks): 1 to 16
// distinct origins, each "chrome-extension://", 32 letters a to p and "/";
// a storage directory that starts with a drive and a separator, two
// separators, or "\??\"; and writing the configuration back as JSON and
// reading it again gives the same configuration.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "internal/nativehost/config.h"
#include "internal/nativehost/json.h"
#include "internal/nativehost/windows/windows_path.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool separator(char c) { return c == '\\' || c == '/'; }

void checkOrigin(std::string_view origin) {
  constexpr std::string_view kScheme = "chrome-extension://";
  require(origin.size() == kScheme.size() + 33 && origin.starts_with(kScheme) && origin.back() == '/');
  for (char c : origin.substr(kScheme.size(), 32)) require(c >= 'a' && c <= 'p');
}

void checkAbsolute(std::string_view dir) {
  const bool drive = dir.size() >= 3 && dir[1] == ':' && separator(dir[2]);
  const bool twoSeparators = dir.size() >= 2 && separator(dir[0]) && separator(dir[1]);
  const bool objectPath = dir.size() >= 4 && separator(dir[0]) && dir[1] == '?' && dir[2] == '?' && separator(dir[3]);
  require(drive || twoSeparators || objectPath);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ostrel::HostResult<ostrel::HostConfig> config = ostrel::ParseConfig(std::span<const uint8_t>(data, size),
                                                                            ostrel::IsAbsoluteWindowsPath);
  if (!config.ok()) {
    require(config.error().Code() == ostrel::kInvalidConfig);
    return 0;
  }
  const ostrel::HostConfig& accepted = config.value();
  require(size <= ostrel::kMaxConfigBytes);
  require(!accepted.AllowedOrigins.empty() && accepted.AllowedOrigins.size() <= 16);
  std::set<std::string_view> seen;
  for (const std::string& origin : accepted.AllowedOrigins) {
    checkOrigin(origin);
    require(seen.insert(origin).second);
  }
  checkAbsolute(accepted.StorageDir);

  ostrel::JsonValue origins = ostrel::JsonValue::Array();
  for (const std::string& origin : accepted.AllowedOrigins) origins.Append(ostrel::JsonValue::String(origin));
  ostrel::JsonValue file = ostrel::JsonValue::Object();
  file.Set("allowed_origins", std::move(origins));
  file.Set("storage_dir", ostrel::JsonValue::String(accepted.StorageDir));
  const std::string written = ostrel::SerializeJSON(file);
  const ostrel::HostResult<ostrel::HostConfig> again =
      ostrel::ParseConfig(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(written.data()), written.size()),
                          ostrel::IsAbsoluteWindowsPath);
  require(again.ok() && again.value().AllowedOrigins == accepted.AllowedOrigins &&
          again.value().StorageDir == accepted.StorageDir);
  return 0;
}

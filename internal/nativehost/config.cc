#include "internal/nativehost/config.h"

#include <set>

#include "internal/nativehost/json.h"
#include "internal/nativehost/patterns.h"

namespace ostrel {
namespace {

HostError configProblem(std::string_view message) { return problem(kInvalidConfig, message); }

}  // namespace

HostResult<HostConfig> ParseConfig(std::span<const uint8_t> bytes, StorageDirRule storageDirRule) {
  if (bytes.size() > kMaxConfigBytes) return configProblem(kMsgConfigInvalid);
  const HostResult<JsonValue> parsed = StrictJSON(bytes);
  if (!parsed.ok()) return configProblem(kMsgConfigInvalid);
  const JsonValue& root = parsed.value();
  if (!root.IsObject() || root.Members().size() != 2) return configProblem(kMsgConfigInvalid);

  HostConfig config;
  const JsonValue* origins = root.Find("allowed_origins");
  if (origins == nullptr || !origins->IsArray() || origins->Elements().empty() ||
      origins->Elements().size() > kMaxAllowedOrigins) {
    return configProblem(kMsgAllowlistInvalid);
  }
  std::set<std::string_view> seen;
  for (const JsonValue& origin : origins->Elements()) {
    if (!origin.IsString() || !originPattern(origin.Text()) || !seen.insert(origin.Text()).second) {
      return configProblem(kMsgAllowlistInvalid);
    }
    config.AllowedOrigins.emplace_back(origin.Text());
  }

  const JsonValue* dir = root.Find("storage_dir");
  if (dir == nullptr || !dir->IsString() || !storageDirRule(dir->Text())) {
    return configProblem(kMsgStorageDirRequired);
  }
  config.StorageDir = std::string(dir->Text());
  return config;
}

}  // namespace ostrel

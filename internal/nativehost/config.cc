#include "internal/nativehost/config.h"

#include <optional>
#include <set>

#include "internal/nativehost/json.h"
#include "internal/nativehost/patterns.h"

namespace ostrel {
namespace {

HostError configProblem(std::string_view message) { return problem(kInvalidConfig, message); }

// The texts of an array of 1 to `max` strings, each accepted by `pattern`,
// none equal to an earlier one; std::nullopt for anything else (or nothing).
std::optional<std::vector<std::string>> distinctTexts(const JsonValue* list, std::size_t max,
                                                      bool (*pattern)(std::string_view)) {
  if (list == nullptr || !list->IsArray() || list->Elements().empty() || list->Elements().size() > max) {
    return std::nullopt;
  }
  std::vector<std::string> texts;
  std::set<std::string_view> seen;
  for (const JsonValue& element : list->Elements()) {
    if (!element.IsString() || !pattern(element.Text()) || !seen.insert(element.Text()).second) return std::nullopt;
    texts.emplace_back(element.Text());
  }
  return texts;
}

}  // namespace

HostResult<HostConfig> ParseConfig(std::span<const uint8_t> bytes, StorageDirRule storageDirRule) {
  if (bytes.size() > kMaxConfigBytes) return configProblem(kMsgConfigInvalid);
  const HostResult<JsonValue> parsed = StrictJSON(bytes);
  if (!parsed.ok()) return configProblem(kMsgConfigInvalid);
  const JsonValue& root = parsed.value();
  if (!root.IsObject()) return configProblem(kMsgConfigInvalid);

  // Without add-on IDs: exactly the two members. With them, "allowed_origins"
  // may be left out (an installation for Firefox alone), and no other name
  // is admitted.
  const JsonValue* extensions = root.Find("allowed_extensions");
  if (extensions == nullptr) {
    if (root.Members().size() != 2) return configProblem(kMsgConfigInvalid);
  } else {
    if (root.Members().size() < 2 || root.Members().size() > 3) return configProblem(kMsgConfigInvalid);
    for (const auto& [name, value] : root.Members()) {
      if (name != "allowed_origins" && name != "allowed_extensions" && name != "storage_dir") {
        return configProblem(kMsgConfigInvalid);
      }
    }
  }

  HostConfig config;
  const JsonValue* origins = root.Find("allowed_origins");
  if (origins != nullptr || extensions == nullptr) {
    auto list = distinctTexts(origins, kMaxAllowedOrigins, originPattern);
    if (!list) return configProblem(kMsgAllowlistInvalid);
    config.AllowedOrigins = std::move(*list);
  }
  if (extensions != nullptr) {
    auto list = distinctTexts(extensions, kMaxAllowedExtensions, addonIdPattern);
    if (!list) return configProblem(kMsgAddonAllowlistInvalid);
    config.AllowedExtensions = std::move(*list);
  }

  const JsonValue* dir = root.Find("storage_dir");
  if (dir == nullptr || !dir->IsString() || !storageDirRule(dir->Text())) {
    return configProblem(kMsgStorageDirRequired);
  }
  config.StorageDir = std::string(dir->Text());
  return config;
}

}  // namespace ostrel

#include "internal/installer/installation_record.h"

#include <algorithm>

namespace ostrel {

std::vector<std::string> RecordLines(const InstallationRecord& record, RecordPlatform platform) {
  std::vector<std::string> lines;
  if (record.installDir) lines.push_back("InstallDir=" + *record.installDir);
  lines.push_back("StorageDir=" + record.storageDir);
  if (platform == RecordPlatform::kWindows) {
    lines.push_back("Browsers=" + BrowsersText(record.browsers));
  } else {
    for (const std::string& manifest : record.manifests) lines.push_back("Manifest=" + manifest);
  }
  if (record.previousInstallDir) lines.push_back("PreviousInstallDir=" + *record.previousInstallDir);
  return lines;
}

std::optional<InstallationRecord> ParseRecordLines(std::span<const std::string> lines, RecordPlatform platform) {
  const bool onLinux = platform == RecordPlatform::kLinux;
  InstallationRecord record;
  std::optional<std::string> storageDir;
  std::optional<std::vector<Browser>> browsers;
  for (const std::string& line : lines) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos || equals + 1 == line.size()) return std::nullopt;
    const std::string_view name = std::string_view(line).substr(0, equals);
    std::string value = line.substr(equals + 1);
    if (onLinux && !value.starts_with('/')) return std::nullopt;
    std::optional<std::string>* folder = name == "InstallDir"           ? &record.installDir
                                         : name == "StorageDir"         ? &storageDir
                                         : name == "PreviousInstallDir" ? &record.previousInstallDir
                                                                        : nullptr;
    if (folder != nullptr) {
      if (folder->has_value()) return std::nullopt;
      *folder = std::move(value);
    } else if (name == "Browsers" && !onLinux && !browsers) {
      browsers = ParseBrowsersText(value);
      if (!browsers) return std::nullopt;
    } else if (name == "Manifest" && onLinux) {
      if (std::find(record.manifests.begin(), record.manifests.end(), value) != record.manifests.end()) {
        return std::nullopt;
      }
      record.manifests.push_back(std::move(value));
    } else {
      return std::nullopt;
    }
  }
  if (!storageDir || (!onLinux && !browsers)) return std::nullopt;
  record.storageDir = std::move(*storageDir);
  if (browsers) record.browsers = std::move(*browsers);
  return record;
}

}  // namespace ostrel

#include "internal/installer/installation_record.h"

namespace ostrel {

std::vector<std::string> RecordLines(const InstallationRecord& record) {
  std::vector<std::string> lines;
  if (record.installDir) lines.push_back("InstallDir=" + *record.installDir);
  lines.push_back("StorageDir=" + record.storageDir);
  lines.push_back("Browsers=" + BrowsersText(record.browsers));
  if (record.previousInstallDir) lines.push_back("PreviousInstallDir=" + *record.previousInstallDir);
  return lines;
}

std::optional<InstallationRecord> ParseRecordLines(std::span<const std::string> lines) {
  InstallationRecord record;
  std::optional<std::string> storageDir;
  std::optional<std::vector<Browser>> browsers;
  for (const std::string& line : lines) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos || equals + 1 == line.size()) return std::nullopt;
    const std::string_view name = std::string_view(line).substr(0, equals);
    std::string value = line.substr(equals + 1);
    std::optional<std::string>* folder = name == "InstallDir"           ? &record.installDir
                                         : name == "StorageDir"         ? &storageDir
                                         : name == "PreviousInstallDir" ? &record.previousInstallDir
                                                                        : nullptr;
    if (folder != nullptr) {
      if (folder->has_value()) return std::nullopt;
      *folder = std::move(value);
    } else if (name == "Browsers" && !browsers) {
      browsers = ParseBrowsersText(value);
      if (!browsers) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (!storageDir || !browsers) return std::nullopt;
  record.storageDir = std::move(*storageDir);
  record.browsers = std::move(*browsers);
  return record;
}

}  // namespace ostrel

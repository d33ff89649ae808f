// What an earlier install recorded, and the record's text: "Name=value"
// lines, kept in one registry value so that it changes in one step.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/browsers.h"

namespace ostrel {

// What an earlier install recorded (installation_record in the registry).
struct InstallationRecord {
  std::optional<std::string> installDir;  // absent once uninstalled with the records kept
  std::string storageDir;
  std::vector<Browser> browsers;
  std::optional<std::string> previousInstallDir;  // an installation being replaced
};

// The record as lines: InstallDir (when installed), StorageDir, Browsers and,
// while an installation elsewhere is being replaced, PreviousInstallDir.
std::vector<std::string> RecordLines(const InstallationRecord& record);
// std::nullopt when a line is unknown, repeated or malformed, or StorageDir
// or Browsers is missing.
std::optional<InstallationRecord> ParseRecordLines(std::span<const std::string> lines);

}  // namespace ostrel

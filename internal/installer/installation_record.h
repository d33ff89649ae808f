// What an earlier install recorded, and the record's text: "Name=value"
// lines, kept in one registry value (Windows) or one file (Linux) so that it
// changes in one step.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/browsers.h"

namespace ostrel {

// What an earlier install recorded (installation_record in the registry, or
// the record file on Linux).
struct InstallationRecord {
  std::optional<std::string> installDir;  // absent once uninstalled with the records kept
  std::string storageDir;
  std::vector<Browser> browsers;                  // Windows
  std::optional<std::string> previousInstallDir;  // an installation being replaced
  std::vector<std::string> manifests{};           // Linux: every manifest written and not yet removed
};

// Which installer's record: Windows keeps the browsers, whose registrations
// name one manifest; Linux keeps the manifest files themselves, one per
// browser folder, since each is a registration of its own.
enum class RecordPlatform : uint8_t { kWindows, kLinux };

// The record as lines: InstallDir (when installed), StorageDir, Browsers
// (Windows) or one Manifest line per manifest (Linux) and, while an
// installation elsewhere is being replaced, PreviousInstallDir.
std::vector<std::string> RecordLines(const InstallationRecord& record,
                                     RecordPlatform platform = RecordPlatform::kWindows);
// std::nullopt when a line is unknown (a Manifest line on Windows, a
// Browsers line on Linux), repeated or malformed, or StorageDir (or on
// Windows Browsers) is missing. On Linux every folder and manifest must be an
// absolute path, and no manifest may be listed twice.
std::optional<InstallationRecord> ParseRecordLines(std::span<const std::string> lines,
                                                   RecordPlatform platform = RecordPlatform::kWindows);

}  // namespace ostrel

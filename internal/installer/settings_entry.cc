/*
 * Builds the values of the uninstall entry and the date text it stores, without touching the
 * registry or the disk.
 */
#include "internal/installer/settings_entry.h"

#include "internal/installer/command.h"
#include "internal/installer/layout.h"
#include "internal/nativehost/version.h"
#include "internal/nativehost/windows/windows_path.h"

namespace ostrel {

SettingsEntry SettingsEntryFor(std::string_view installDir, uint64_t installedBytes, std::string_view installDate) {
  const std::string quiet = "\"" + JoinWindowsPath(installDir, kInstallerExeName) + "\" uninstall";
  // Rounds up to whole KiB, so 1025 bytes give 2; the last value below is capped at what 32 bits
  // hold.
  const uint64_t kb = (installedBytes + 1023) / 1024;
  // The values follow the field order of SettingsEntry; systemComponent is left at its default of
  // 0.
  return {std::string(kProductName),
          std::string(kProductVersion),
          "Ostrel",
          std::string(installDir),
          quiet + " " + std::string(kFromSettingsOption),
          quiet,
          JoinWindowsPath(installDir, kHostExeName) + ",0",
          std::string(installDate),
          1,
          1,
          static_cast<uint32_t>(kb > UINT32_MAX ? UINT32_MAX : kb)};
}

std::string InstallDateText(unsigned year, unsigned month, unsigned day) {
  // 2024, 3, 5 gives 20240305; year 987 gives seven digits and so gets one leading zero.
  std::string text = std::to_string(year * 10000 + month * 100 + day);
  return std::string(text.size() < 8 ? 8 - text.size() : 0, '0') + text;
}

}  // namespace ostrel

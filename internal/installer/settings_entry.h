// The values of the per-user uninstall entry that Settings -> Apps lists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

struct SettingsEntry {
  std::string displayName;
  std::string displayVersion;
  std::string publisher;
  std::string installLocation;
  std::string uninstallString;       // the installed ostrel-install.exe, quoted, then "uninstall"
  std::string quietUninstallString;  // the same: uninstall never asks anything
  uint32_t noModify = 1;
  uint32_t noRepair = 1;
  uint32_t estimatedSizeKb = 0;
  uint32_t systemComponent = 0;  // never written: 1 hides the entry from Settings
  bool operator==(const SettingsEntry&) const = default;
};
SettingsEntry SettingsEntryFor(std::string_view installDir, uint64_t installedBytes);

}  // namespace ostrel

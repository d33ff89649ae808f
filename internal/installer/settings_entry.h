// The values of the per-user uninstall entry that Settings -> Apps lists.
//
// Deliberate choices:
//  - UninstallString adds --from-settings, so a run Settings starts tells its
//    outcome in a window and asks about the records; QuietUninstallString is
//    the same command without it, for tools that uninstall silently;
//  - the icon is the host's (both programs carry it);
//  - no URLInfoAbout or HelpLink: the product has no web address to give.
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
  std::string uninstallString;       // the installed ostrel-install.exe, quoted, "uninstall --from-settings"
  std::string quietUninstallString;  // the same without --from-settings: no window
  std::string displayIcon;           // the installed native-host.exe and its icon's index, ",0"
  std::string installDate;           // yyyymmdd, the day of the install
  uint32_t noModify = 1;
  uint32_t noRepair = 1;
  uint32_t estimatedSizeKb = 0;
  uint32_t systemComponent = 0;  // never written: 1 hides the entry from Settings
  bool operator==(const SettingsEntry&) const = default;
};
// `installDate` is the day as yyyymmdd.
SettingsEntry SettingsEntryFor(std::string_view installDir, uint64_t installedBytes, std::string_view installDate);

// "yyyymmdd" for a day of the Gregorian calendar.
std::string InstallDateText(unsigned year, unsigned month, unsigned day);

}  // namespace ostrel

/*
 * Compares every field that SettingsEntryFor fills, and the text InstallDateText builds, with
 * literal values, so a change in quoting, rounding or padding shows up here.
 */
#include "internal/installer/settings_entry.h"

#include <gtest/gtest.h>

#include "internal/nativehost/version.h"

namespace ostrel {
namespace {

TEST(InstallTexts, SettingsEntryNamesTheInstalledInstaller) {
  // 2049 is one more than 2 * 1024, so only rounding up gives the 3 KB expected below; rounding
  // down or to the nearest would give 2.
  const SettingsEntry entry = SettingsEntryFor("C:\\Users\\J\xC3\xBCrgen\\My Host", 2049, "20261219");
  EXPECT_EQ(entry.displayName, kProductName);
  EXPECT_EQ(entry.displayVersion, kProductVersion);
  EXPECT_EQ(entry.publisher, "Ostrel");
  EXPECT_EQ(entry.installLocation, "C:\\Users\\J\xC3\xBCrgen\\My Host");
  EXPECT_EQ(entry.uninstallString,
            "\"C:\\Users\\J\xC3\xBCrgen\\My Host\\ostrel-install.exe\" uninstall --from-settings");
  EXPECT_EQ(entry.quietUninstallString, "\"C:\\Users\\J\xC3\xBCrgen\\My Host\\ostrel-install.exe\" uninstall");
  EXPECT_EQ(entry.displayIcon, "C:\\Users\\J\xC3\xBCrgen\\My Host\\native-host.exe,0");
  EXPECT_EQ(entry.installDate, "20261219");
  EXPECT_EQ(entry.noModify, 1u);
  EXPECT_EQ(entry.noRepair, 1u);
  EXPECT_EQ(entry.estimatedSizeKb, 3u);  // rounded up
  EXPECT_EQ(SettingsEntryFor("C:\\h", 0, "").estimatedSizeKb, 0u);
  EXPECT_EQ(SettingsEntryFor("C:\\h", 1, "").estimatedSizeKb, 1u);
}

TEST(InstallTexts, InstallDateIsEightDigits) {
  EXPECT_EQ(InstallDateText(2026, 1, 9), "20260109");
  EXPECT_EQ(InstallDateText(2026, 12, 31), "20261231");
  // The year must be padded as well: 999 becomes "0999", and without that the text would have
  // seven digits.
  EXPECT_EQ(InstallDateText(999, 1, 1), "09990101");
}

}  // namespace
}  // namespace ostrel

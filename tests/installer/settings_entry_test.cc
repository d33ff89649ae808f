#include "internal/installer/settings_entry.h"

#include <gtest/gtest.h>

#include "internal/nativehost/version.h"

namespace ostrel {
namespace {

TEST(InstallTexts, SettingsEntryNamesTheInstalledInstaller) {
  const SettingsEntry entry = SettingsEntryFor("C:\\Users\\J\xC3\xBCrgen\\My Host", 2049);
  EXPECT_EQ(entry.displayName, kProductName);
  EXPECT_EQ(entry.displayVersion, kProductVersion);
  EXPECT_EQ(entry.publisher, "Ostrel");
  EXPECT_EQ(entry.installLocation, "C:\\Users\\J\xC3\xBCrgen\\My Host");
  EXPECT_EQ(entry.uninstallString, "\"C:\\Users\\J\xC3\xBCrgen\\My Host\\ostrel-install.exe\" uninstall");
  EXPECT_EQ(entry.quietUninstallString, entry.uninstallString);
  EXPECT_EQ(entry.noModify, 1u);
  EXPECT_EQ(entry.noRepair, 1u);
  EXPECT_EQ(entry.estimatedSizeKb, 3u);  // rounded up
  EXPECT_EQ(SettingsEntryFor("C:\\h", 0).estimatedSizeKb, 0u);
  EXPECT_EQ(SettingsEntryFor("C:\\h", 1).estimatedSizeKb, 1u);
}

}  // namespace
}  // namespace ostrel

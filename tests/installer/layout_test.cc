/*
 * Pins the file names, registry keys and browser folders the installer uses. The tables are
 * compared with literals, and the lookups by browser and by name must lead back to the same rows.
 * Lookups by name use the Windows table unless the Linux one is passed in.
 */
#include "internal/installer/layout.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/installer/browsers.h"

namespace ostrel {
namespace {

TEST(InstallCommand, LayoutAndBrowserKeys) {
  const InstallLayout layout = LayoutFor("C:\\h\\");
  EXPECT_EQ(layout.hostExe, "C:\\h\\native-host.exe");
  EXPECT_EQ(layout.installerExe, "C:\\h\\ostrel-install.exe");
  EXPECT_EQ(layout.configFile, "C:\\h\\config.json");
  EXPECT_EQ(layout.manifestFile, "C:\\h\\com.ostrel.native_host.json");
  EXPECT_EQ(layout.firefoxManifestFile, "C:\\h\\com.ostrel.native_host.firefox.json");
  EXPECT_EQ(kFirefoxRegistryKey, "Software\\Mozilla\\NativeMessagingHosts\\com.ostrel.native_host");

  for (const BrowserInfo& info : kBrowsers) {
    SCOPED_TRACE(info.argument);
    // Comparing addresses shows that the lookup returns the table's own row, not a copy or an
    // equal one.
    EXPECT_EQ(&InfoFor(info.browser), &info);
    EXPECT_TRUE(info.registryKey.ends_with("\\NativeMessagingHosts\\" + std::string(kHostName)));
  }
  EXPECT_EQ(InfoFor(Browser::kChrome).registryKey,
            "Software\\Google\\Chrome\\NativeMessagingHosts\\com.ostrel.native_host");
  EXPECT_EQ(InfoFor(Browser::kChromium).registryKey,
            "Software\\Chromium\\NativeMessagingHosts\\com.ostrel.native_host");
  EXPECT_EQ(InfoFor(Browser::kEdge).registryKey,
            "Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.ostrel.native_host");
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

TEST(InstallCommand, LinuxBrowserFolders) {
  // clang-format off
  const std::pair<std::string_view, std::string_view> expected[] = {
      {"chrome", "google-chrome"}, {"chromium", "chromium"}, {"edge", "microsoft-edge"},
      {"brave", "BraveSoftware/Brave-Browser"}, {"vivaldi", "vivaldi"},
  };
  // clang-format on
  ASSERT_EQ(kLinuxBrowsers.size(), std::size(expected));
  // Rows are matched by index, so the order of kLinuxBrowsers counts too.
  for (std::size_t i = 0; i < kLinuxBrowsers.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(kLinuxBrowsers[i].argument, expected[i].first);
    EXPECT_EQ(kLinuxBrowsers[i].configDir, expected[i].second);
    EXPECT_EQ(&InfoFor(kLinuxBrowsers[i].browser), &kLinuxBrowsers[i]);
    EXPECT_EQ(BrowserNamed(expected[i].first, kLinuxBrowsers), &kLinuxBrowsers[i]);
  }
  // Windows registers three: Brave and Vivaldi read Chrome's key there.
  EXPECT_EQ(kBrowsers.size(), 3u);
  EXPECT_EQ(BrowserNamed("brave"), nullptr);
  // One unknown name refuses the whole list: chrome is known here, vivaldi is not, and no partial
  // result comes back.
  EXPECT_EQ(ParseBrowsersText("chrome,vivaldi"), std::nullopt);
}

}  // namespace
}  // namespace ostrel

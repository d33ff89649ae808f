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

  for (const BrowserInfo& info : kBrowsers) {
    SCOPED_TRACE(info.argument);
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

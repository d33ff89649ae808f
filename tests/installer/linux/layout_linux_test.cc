/*
 * Checks where an installation lives on Linux, as worked out from environment variables, and which
 * browsers it serves by default. LinuxLayoutFrom gets its variables through a function, and
 * DefaultLinuxBrowsers asks a function whether a folder is there, so the tests answer both from
 * maps and sets. The paths in the layout come out absolute and in one form, whatever slashes the
 * variables held.
 */
#include "internal/installer/linux/layout_linux.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace ostrel {
namespace {

using Variables = std::map<std::string, std::string>;

// The returned function owns a copy of the map, so it does not depend on how long the argument
// lives. An unset variable gives nullopt and an empty one gives an empty text, though the layout
// treats both as unset.
EnvironmentValueOf from(const Variables& variables) {
  return [variables](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// An empty or relative $XDG_DATA_HOME falls back to .local/share below $HOME, but an absolute one
// with a control character fails. $HOME has to be usable only where something is derived from it:
// with the three XDG variables set, the layout succeeds without it.
TEST(LinuxLayout, BaseDirectoriesFollowTheXdgRules) {
  struct Case {
    const char* name;
    Variables variables;
    std::string dataHome;  // empty: a failure
  };
  // clang-format off
  const Case cases[] = {
      // name                     environment                                                  $XDG_DATA_HOME as used
      {"set",                     {{"HOME", "/home/me"}, {"XDG_DATA_HOME", "/data"}},           "/data"},
      {"set, in one form",        {{"HOME", "/home/me"}, {"XDG_DATA_HOME", "/data//x/"}},       "/data/x"},
      {"unset",                   {{"HOME", "/home/me"}},                                       "/home/me/.local/share"},
      {"empty",                   {{"HOME", "/home/me"}, {"XDG_DATA_HOME", ""}},                "/home/me/.local/share"},
      {"relative is ignored",     {{"HOME", "/home/me"}, {"XDG_DATA_HOME", "data"}},            "/home/me/.local/share"},
      {"HOME with a slash",       {{"HOME", "/home/me/"}},                                      "/home/me/.local/share"},
      {"no HOME",                 {},                                                           ""},
      {"relative HOME",           {{"HOME", "me"}},                                             ""},
      {"no HOME, but set",        {{"XDG_DATA_HOME", "/data"}, {"XDG_STATE_HOME", "/state"}, {"XDG_CONFIG_HOME", "/config"}}, "/data"},
      {"control character",       {{"HOME", "/home/me"}, {"XDG_DATA_HOME", "/da\nta"}},         ""},
      {"dot-dot element",         {{"HOME", "/home/me/../you"}},                                ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto layout = LinuxLayoutFrom(from(c.variables));
    if (c.dataHome.empty()) {
      ASSERT_FALSE(layout.ok());
      // AcceptPosixFolder reports a bad folder option as kUsage. A bad environment is no mistake
      // in the command line, so its kind differs.
      EXPECT_EQ(layout.error().kind, InstallError::Kind::kFailure);
      continue;
    }
    ASSERT_TRUE(layout.ok()) << layout.error().message;
    EXPECT_EQ(layout.value().dataDir, c.dataHome + "/ostrel");
    EXPECT_EQ(layout.value().defaultStorageDir, c.dataHome + "/ostrel/records");
  }
}

TEST(LinuxLayout, FilesOfTheInstallation) {
  // Only the state folder is set, so the record and the lock move to /s while the data and
  // configuration folders still come from $HOME.
  auto layout = LinuxLayoutFrom(from({{"HOME", "/home/me"}, {"XDG_STATE_HOME", "/s"}}));
  ASSERT_TRUE(layout.ok());
  const LinuxLayout& l = layout.value();
  EXPECT_EQ(l.hostExe, "/home/me/.local/share/ostrel/native-host");
  EXPECT_EQ(l.installerExe, "/home/me/.local/share/ostrel/ostrel-install");
  EXPECT_EQ(l.configFile, "/home/me/.local/share/ostrel/config.json");
  EXPECT_EQ(l.recordFile, "/s/ostrel/installation");
  EXPECT_EQ(l.lockFile, "/s/ostrel/lock");
  EXPECT_EQ(l.configHome, "/home/me/.config");
  EXPECT_EQ(ManifestIn(BrowserManifestFolder(l.configHome, Browser::kBrave)),
            "/home/me/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts/com.ostrel.native_host.json");
  EXPECT_EQ(ManifestIn(UserDataManifestFolder("/tmp/p")), "/tmp/p/NativeMessagingHosts/com.ostrel.native_host.json");
  EXPECT_EQ(ParentPosixPath("/a/b"), "/a");
  // The parent of a top folder is the root, not an empty text.
  EXPECT_EQ(ParentPosixPath("/a"), "/");
}

// Firefox reads $HOME's folder whatever $XDG_CONFIG_HOME says; without a
// usable $HOME there is none.
TEST(LinuxLayout, FirefoxManifestIsBelowHome) {
  auto layout = LinuxLayoutFrom(from({{"HOME", "/home/me"}, {"XDG_CONFIG_HOME", "/c"}}));
  ASSERT_TRUE(layout.ok());
  EXPECT_EQ(layout.value().firefoxManifest, "/home/me/.mozilla/native-messaging-hosts/com.ostrel.native_host.json");
  auto noHome = LinuxLayoutFrom(from({{"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}, {"XDG_CONFIG_HOME", "/c"}}));
  ASSERT_TRUE(noHome.ok());
  // The empty path is the only sign, since the layout itself succeeds. Code that uses this field
  // has to check it first.
  EXPECT_EQ(noHome.value().firefoxManifest, "");
}

TEST(LinuxLayout, DefaultBrowsersAreThoseThereAndChromeAndChromium) {
  struct Case {
    const char* name;
    std::set<std::string> present;
    std::vector<Browser> browsers;
  };
  // clang-format off
  const Case cases[] = {
      {"none there",      {},                                                  {Browser::kChrome, Browser::kChromium}},
      {"Vivaldi there",   {"/c/vivaldi"},                                      {Browser::kChrome, Browser::kChromium, Browser::kVivaldi}},
      {"all there",       {"/c/google-chrome", "/c/microsoft-edge", "/c/BraveSoftware/Brave-Browser", "/c/vivaldi"},
                          {Browser::kChrome, Browser::kChromium, Browser::kEdge, Browser::kBrave, Browser::kVivaldi}},
      {"Brave's parent",  {"/c/BraveSoftware"},                                {Browser::kChrome, Browser::kChromium}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder asked about is the browser's full configuration folder below /c, so
    // /c/BraveSoftware alone does not count as Brave. Chrome and Chromium are in the result even
    // when nothing is there. The order is fixed: Chrome, Chromium, Edge, Brave, Vivaldi.
    EXPECT_EQ(DefaultLinuxBrowsers([&](const std::string& folder) { return c.present.contains(folder); }, "/c"),
              c.browsers);
  }
}

}  // namespace
}  // namespace ostrel

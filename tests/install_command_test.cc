/*
 * Splits command lines into arguments and checks what ParseInstallCommand makes of them: the exact
 * message for a refused line, the parsed fields for an accepted one. Parsing leaves folders that
 * were not given unset; WithDefaults then fills them from a local application data path that the
 * test passes in. The last test checks the file paths derived from an install folder and the
 * registry key of each browser.
 */
#include "internal/installer/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/nativehost/config.h"

namespace ostrel {
namespace {

// Round brackets matter here: std::string{32, 'a'} would be the two characters with codes 32 and
// 'a', not 32 letters. The letters a and p are the two ends of the range an extension ID may use.
const std::string kIdA(32, 'a');
const std::string kIdP(32, 'p');
// Built from kIdA, so it has to stay below it: constants in one source file are initialized from
// top to bottom. The closing slash is part of the expected origin.
const std::string kOriginA = "chrome-extension://" + kIdA + "/";
const std::string kOriginP = "chrome-extension://" + kIdP + "/";

// Cuts at single spaces and knows no quoting, so an argument in these tables cannot contain a
// space. An empty line gives an empty list, which is how the "no command" row is made. Two spaces
// in a row would give an empty argument, while a trailing space adds nothing.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t end = line.find(' ', at);
    // For the last word end is npos, and end - at is then a huge unsigned count that substr cuts
    // down to the rest of the line.
    words.push_back(line.substr(at, end - at));
    // Without the npos case, end + 1 would wrap to 0 and the loop would start over for good.
    at = end == std::string::npos ? line.size() : end + 1;
  }
  return words;
}

// Makes one ID per letter from a to p: sixteen valid, distinct ones, so neither the letter check
// nor the duplicate check gets in before the count. The text begins with a space and can be
// appended straight to "install".
std::string sixteenIds() {
  std::string ids;
  for (char c = 'a'; c <= 'p'; ++c) ids += " --extension-id " + std::string(32, c);
  return ids;
}

// Rows about later options start with a valid --extension-id, so that the missing ID is not what
// gets reported. Duplicates mix "--name value" with "--name=value" to show that both spellings
// count as the same option. "C:data" has a drive but no root and "\data" a root but no drive;
// neither is an absolute folder.
TEST(InstallCommand, RefusedCommandLines) {
  struct Case {
    const char* name;
    std::string line;
    std::string message;
  };
  // clang-format off
  const Case cases[] = {
      // name                     command line                                            message
      {"no command",              "",                                                     "a command is required: install, uninstall or status"},
      {"unknown command",         "setup",                                                "unknown command \"setup\": use install, uninstall or status"},
      {"no extension ID",         "install",                                              "install needs at least one --extension-id"},
      {"ID too short",            "install --extension-id " + std::string(31, 'a'),       "extension ID \"" + std::string(31, 'a') + "\" is not 32 letters from a to p"},
      {"ID too long",             "install --extension-id " + std::string(33, 'a'),       "extension ID \"" + std::string(33, 'a') + "\" is not 32 letters from a to p"},
      {"ID upper case",           "install --extension-id " + std::string(32, 'A'),       "extension ID \"" + std::string(32, 'A') + "\" is not 32 letters from a to p"},
      {"ID letter q",             "install --extension-id " + std::string(31, 'a') + "q", "extension ID \"" + std::string(31, 'a') + "q\" is not 32 letters from a to p"},
      {"ID as origin",            "install --extension-id " + kOriginA,                   "extension ID \"" + kOriginA + "\" is not 32 letters from a to p"},
      {"ID twice",                "install --extension-id " + kIdA + " --extension-id=" + kIdA, "extension ID " + kIdA + " is given twice"},
      {"17 IDs",                  "install" + sixteenIds() + " --extension-id " + std::string(31, 'a') + "b", "at most 16 extension IDs can be allowed"},
      {"ID without value",        "install --extension-id",                               "--extension-id needs a value"},
      {"ID empty inline",         "install --extension-id=",                              "--extension-id needs a value"},
      {"relative storage",        "install --extension-id " + kIdA + " --storage-dir data", "--storage-dir needs an absolute folder such as C:\\Users\\me\\Ostrel, not \"data\""},
      {"drive-relative storage",  "install --extension-id " + kIdA + " --storage-dir C:data", "--storage-dir needs an absolute folder such as C:\\Users\\me\\Ostrel, not \"C:data\""},
      {"rooted storage",          "install --extension-id " + kIdA + " --storage-dir \\data", "--storage-dir needs an absolute folder such as C:\\Users\\me\\Ostrel, not \"\\data\""},
      {"storage twice",           "install --extension-id " + kIdA + " --storage-dir C:\\a --storage-dir C:\\b", "--storage-dir is given twice"},
      {"relative install dir",    "install --extension-id " + kIdA + " --install-dir .\\x", "--install-dir needs an absolute folder such as C:\\Users\\me\\Ostrel, not \".\\x\""},
      {"unknown browser",         "install --extension-id " + kIdA + " --browser firefox", "unknown browser \"firefox\": use chrome, chromium or edge"},
      {"browser in capitals",     "install --extension-id " + kIdA + " --browser Chrome",  "unknown browser \"Chrome\": use chrome, chromium or edge"},
      {"browser twice",           "install --extension-id " + kIdA + " --browser edge --browser=edge", "--browser edge is given twice"},
      {"unknown option",          "install --extension-id " + kIdA + " --force",          "install does not take --force"},
      {"stray word",              "install --extension-id " + kIdA + " extra",            "unexpected argument \"extra\""},
      {"records on install",      "install --extension-id " + kIdA + " --remove-records", "install does not take --remove-records"},
      {"ID on uninstall",         "uninstall --extension-id " + kIdA,                     "uninstall does not take --extension-id"},
      {"records twice",           "uninstall --remove-records --remove-records",          "--remove-records is given twice"},
      {"records with value",      "uninstall --remove-records=yes",                       "--remove-records takes no value"},
      {"storage on status",       "status --storage-dir C:\\x",                           "status does not take --storage-dir"},
      {"help with more",          "help install",                                         "help takes no arguments"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> args = words(c.line);
    auto parsed = ParseInstallCommand(args);
    // ASSERT leaves the whole test, so error() is not asked of an accepted line; the remaining
    // rows are then not run.
    ASSERT_FALSE(parsed.ok());
    // A bad command line is kUsage, in contrast to the kFailure that WithDefaults gives when a
    // folder cannot be worked out.
    EXPECT_EQ(parsed.error().kind, InstallError::Kind::kUsage);
    EXPECT_EQ(parsed.error().message, c.message);
  }
}

// Absent folders stay unset here, but absent browsers do not: install without --browser gets all
// three, while uninstall, status and help get none. Lists are compared in order, so "--browser
// edge ... --browser chrome" must give edge first, and two IDs must give their origins in the
// order typed.
TEST(InstallCommand, AcceptedCommandLines) {
  const std::vector<Browser> all = {Browser::kChrome, Browser::kChromium, Browser::kEdge};
  struct Case {
    const char* name;
    std::string line;
    InstallAction action;
    std::vector<std::string> origins;
    std::optional<std::string> storageDir;
    std::optional<std::string> installDir;
    std::vector<Browser> browsers;
    RecordsMode records;
  };
  // clang-format off
  const Case cases[] = {
      {"one ID, defaults",        "install --extension-id " + kIdA,
       InstallAction::kInstall, {kOriginA}, std::nullopt, std::nullopt, all, RecordsMode::kKeep},
      {"order kept",              "install --extension-id " + kIdP + " --extension-id=" + kIdA,
       InstallAction::kInstall, {kOriginP, kOriginA}, std::nullopt, std::nullopt, all, RecordsMode::kKeep},
      {"every option",            "install --browser edge --storage-dir=D:\\R --extension-id " + kIdA + " --install-dir \\\\srv\\share\\h --browser chrome",
       InstallAction::kInstall, {kOriginA}, "D:\\R", "\\\\srv\\share\\h", {Browser::kEdge, Browser::kChrome}, RecordsMode::kKeep},
      {"storage kept as written", "install --extension-id " + kIdA + " --storage-dir C:/x/../y/",
       InstallAction::kInstall, {kOriginA}, "C:/x/../y/", std::nullopt, all, RecordsMode::kKeep},
      {"uninstall",               "uninstall",
       InstallAction::kUninstall, {}, std::nullopt, std::nullopt, {}, RecordsMode::kKeep},
      {"uninstall everything",    "uninstall --install-dir C:\\h --remove-records",
       InstallAction::kUninstall, {}, std::nullopt, "C:\\h", {}, RecordsMode::kRemove},
      {"status",                  "status",
       InstallAction::kStatus, {}, std::nullopt, std::nullopt, {}, RecordsMode::kKeep},
      {"help",                    "--help",
       InstallAction::kHelp, {}, std::nullopt, std::nullopt, {}, RecordsMode::kKeep},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> args = words(c.line);
    auto parsed = ParseInstallCommand(args);
    // The streamed part is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed.value().action, c.action);
    EXPECT_EQ(parsed.value().origins, c.origins);
    EXPECT_EQ(parsed.value().storageDir, c.storageDir);
    EXPECT_EQ(parsed.value().installDir, c.installDir);
    EXPECT_EQ(parsed.value().browsers, c.browsers);
    EXPECT_EQ(parsed.value().records, c.records);
  }
}

TEST(InstallCommand, SixteenIdsFillTheHostsAllowlist) {
  auto parsed = ParseInstallCommand(words("install" + sixteenIds()));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  // Has to be an ASSERT, as back() on an empty vector is undefined. Together with the "17 IDs" row
  // it fixes the limit as inclusive.
  ASSERT_EQ(parsed.value().origins.size(), kMaxAllowedOrigins);
  EXPECT_EQ(parsed.value().origins.back(), kOriginP);
}

TEST(InstallCommand, DefaultsBelowLocalAppData) {
  // The two escapes are one UTF-8 letter, so the test also shows that non-ASCII bytes pass through
  // unchanged. The second escape ends at "r" because that is no hex digit; a letter from a to f
  // there would be swallowed by it.
  const std::string local = "C:\\Users\\J\xC3\xBCrgen\\AppData\\Local";
  auto install = ParseInstallCommand(words("install --extension-id " + kIdA));
  ASSERT_TRUE(install.ok());
  // The parsed command is used again in the loop further down, where its folders must still be
  // unset for the failures to occur.
  auto resolved = WithDefaults(install.value(), local);
  ASSERT_TRUE(resolved.ok()) << resolved.error().message;
  EXPECT_EQ(*resolved.value().installDir, local + "\\Ostrel\\NativeHost");
  EXPECT_EQ(*resolved.value().storageDir, local + "\\Ostrel\\Agents");
  EXPECT_EQ(resolved.value().installDirSource, FolderSource::kDefault);

  // Given folders need no %LOCALAPPDATA%; a missing or relative one fails only when a default is needed.
  auto given = ParseInstallCommand(words("install --extension-id " + kIdA + " --storage-dir D:\\r --install-dir D:\\h"));
  ASSERT_TRUE(given.ok());
  auto kept = WithDefaults(given.value(), std::nullopt);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept.value().storageDir, "D:\\r");
  EXPECT_EQ(*kept.value().installDir, "D:\\h");
  EXPECT_EQ(kept.value().installDirSource, FolderSource::kGiven);

  // The first value stands for a variable that is not set, the second for a relative path. Both
  // are kFailure, since the command line itself was acceptable.
  for (const std::optional<std::string>& bad : {std::optional<std::string>(), std::optional<std::string>("AppData")}) {
    auto failed = WithDefaults(install.value(), bad);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, InstallError::Kind::kFailure);
  }

  // uninstall and status need only the install folder.
  auto status = ParseInstallCommand(words("status"));
  ASSERT_TRUE(status.ok());
  auto statusResolved = WithDefaults(status.value(), local);
  ASSERT_TRUE(statusResolved.ok());
  EXPECT_FALSE(statusResolved.value().storageDir.has_value());
}

TEST(InstallCommand, LayoutAndBrowserKeys) {
  // The folder ends in a backslash, yet the joined paths must contain just one before the file
  // name.
  const InstallLayout layout = LayoutFor("C:\\h\\");
  EXPECT_EQ(layout.hostExe, "C:\\h\\native-host.exe");
  EXPECT_EQ(layout.configFile, "C:\\h\\config.json");
  EXPECT_EQ(layout.manifestFile, "C:\\h\\com.ostrel.native_host.json");

  for (const BrowserInfo& info : kBrowsers) {
    SCOPED_TRACE(info.argument);
    // Compares addresses, so InfoFor has to return the table entry itself and not a copy. Two
    // entries with the same browser value would fail too, because one of them could not be found.
    EXPECT_EQ(&InfoFor(info.browser), &info);
    EXPECT_TRUE(info.registryKey.ends_with("\\NativeMessagingHosts\\" + std::string(kHostName)));
  }
  // The loop above checks only the end of each key; a mix-up in the vendor part shows up here.
  EXPECT_EQ(InfoFor(Browser::kChrome).registryKey, "Software\\Google\\Chrome\\NativeMessagingHosts\\com.ostrel.native_host");
  EXPECT_EQ(InfoFor(Browser::kChromium).registryKey, "Software\\Chromium\\NativeMessagingHosts\\com.ostrel.native_host");
  EXPECT_EQ(InfoFor(Browser::kEdge).registryKey, "Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.ostrel.native_host");
}

}  // namespace
}  // namespace ostrel

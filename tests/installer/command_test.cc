/*
 * Runs command lines through the Windows and the Linux parser and checks the exact message or the
 * parsed fields. On the Windows side it also covers the steps around parsing: arguments can be
 * fetched from environment variables beforehand, and WithDefaults afterwards settles the folders,
 * taking the command line first, then the record of an installation, then the local application
 * data path. The tests pass in the environment and the record themselves. Bad command lines are
 * kUsage errors; folders that cannot be worked out are kFailure.
 */
#include "internal/installer/command.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/nativehost/config.h"

namespace ostrel {
namespace {

// Written with round brackets because braces would build a two-character string from the codes 32
// and 'a'. The letters a and p are the first and last that an extension ID may contain.
const std::string kIdA(32, 'a');
const std::string kIdP(32, 'p');
// Must stay below kIdA, since constants in one source file are initialized from top to bottom. The
// parser turns each ID into an origin of this form, closing slash included.
const std::string kOriginA = "chrome-extension://" + kIdA + "/";
const std::string kOriginP = "chrome-extension://" + kIdP + "/";

// Splits at single spaces without any quoting, so values with spaces cannot be tested through it;
// the environment test builds its list by hand for that reason. An empty line gives no arguments
// at all, and two spaces in a row would give an empty one.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t end = line.find(' ', at);
    // When no space is left, end is npos and the count becomes a huge unsigned number, which
    // substr limits to what remains.
    words.push_back(line.substr(at, end - at));
    // The last word needs its own case: npos + 1 is 0, which would restart the split from the
    // beginning without end.
    at = end == std::string::npos ? line.size() : end + 1;
  }
  return words;
}

// Sixteen valid IDs, one for each letter from a to p. They are all different, so adding a
// seventeenth distinct one runs into the limit and not into the duplicate check. The leading space
// lets callers append the text directly to "install".
std::string sixteenIds() {
  std::string ids;
  for (char c = 'a'; c <= 'p'; ++c) ids += " --extension-id " + std::string(32, c);
  return ids;
}

// Most rows about one option carry a valid --extension-id, so that the missing ID is not reported
// in its place. Folder rules depend on the command: install insists on a drive letter, while
// uninstall only asks for a full path and words its refusal differently. A browser needs an ID of
// its own kind, so firefox with only an extension ID is refused, and so is edge with only an
// add-on ID.
TEST(InstallCommand, RefusedCommandLines) {
  struct Case {
    const char* name;
    std::string line;
    // Compared in full, including the value echoed back from the command line, so a change of
    // wording has to be made here as well.
    std::string message;
  };
  // clang-format off
  const Case cases[] = {
      // name                     command line                                            message
      {"no command",              "",                                                     "a command is required: install, uninstall or status"},
      {"unknown command",         "setup",                                                "unknown command \"setup\": use install, uninstall or status"},
      {"no extension ID",         "install",                                              "install needs at least one --extension-id or --firefox-extension-id"},
      {"ID too short",            "install --extension-id " + std::string(31, 'a'),       "extension ID \"" + std::string(31, 'a') + "\" is not 32 letters from a to p"},
      {"ID too long",             "install --extension-id " + std::string(33, 'a'),       "extension ID \"" + std::string(33, 'a') + "\" is not 32 letters from a to p"},
      {"ID upper case",           "install --extension-id " + std::string(32, 'A'),       "extension ID \"" + std::string(32, 'A') + "\" is not 32 letters from a to p"},
      {"ID letter q",             "install --extension-id " + std::string(31, 'a') + "q", "extension ID \"" + std::string(31, 'a') + "q\" is not 32 letters from a to p"},
      {"ID as origin",            "install --extension-id " + kOriginA,                   "extension ID \"" + kOriginA + "\" is not 32 letters from a to p"},
      {"ID twice",                "install --extension-id " + kIdA + " --extension-id=" + kIdA, "extension ID " + kIdA + " is given twice"},
      {"17 IDs",                  "install" + sixteenIds() + " --extension-id " + std::string(31, 'a') + "b", "at most 16 extension IDs can be allowed"},
      {"ID without value",        "install --extension-id",                               "--extension-id needs a value"},
      {"ID empty inline",         "install --extension-id=",                              "--extension-id needs a value"},
      {"relative storage",        "install --extension-id " + kIdA + " --storage-dir data", "--storage-dir \"data\" is not a folder on a local drive: give a full path with a drive letter such as C:\\Users\\me\\Ostrel (network, device and \\\\?\\ paths are not accepted)"},
      {"storage twice",           "install --extension-id " + kIdA + " --storage-dir C:\\a --storage-dir C:\\b", "--storage-dir is given twice"},
      {"install dir with percent", "install --extension-id " + kIdA + " --install-dir C:\\a%OS%", "--install-dir \"C:\\a%OS%\" contains a percent sign, which cmd.exe would expand when the browser starts the host"},
      {"relative uninstall dir",  "uninstall --install-dir .\\x",                        "--install-dir \".\\x\" is not a full path such as C:\\Users\\me\\Ostrel"},
      {"unknown browser",         "install --extension-id " + kIdA + " --browser brave",   "unknown browser \"brave\": use chrome, chromium, edge or firefox"},
      {"browser in capitals",     "install --extension-id " + kIdA + " --browser Chrome",  "unknown browser \"Chrome\": use chrome, chromium, edge or firefox"},
      {"Firefox, no add-on",      "install --extension-id " + kIdA + " --browser firefox", "--browser firefox needs a --firefox-extension-id"},
      {"Chromium, no ID",         "install --firefox-extension-id a@b.c --browser edge",   "--browser edge needs an --extension-id"},
      {"add-on without @",        "install --firefox-extension-id agent",                 "Firefox add-on ID \"agent\" is neither name@domain nor {GUID} (its browser_specific_settings.gecko.id)"},
      {"add-on twice",            "install --firefox-extension-id a@b.c --firefox-extension-id=a@b.c", "Firefox add-on ID a@b.c is given twice"},
      {"Firefox twice",           "install --firefox-extension-id a@b.c --browser firefox --browser=firefox", "--browser firefox is given twice"},
      {"add-on on uninstall",     "uninstall --firefox-extension-id a@b.c",               "uninstall does not take --firefox-extension-id"},
      {"profile on Windows",      "install --firefox-extension-id a@b.c --user-data-dir C:\\p", "install does not take --user-data-dir"},
      {"browser twice",           "install --extension-id " + kIdA + " --browser edge --browser=edge", "--browser edge is given twice"},
      {"unknown option",          "install --extension-id " + kIdA + " --force",          "install does not take --force"},
      {"stray word",              "install --extension-id " + kIdA + " extra",            "unexpected argument \"extra\""},
      {"records on install",      "install --extension-id " + kIdA + " --remove-records", "install does not take --remove-records"},
      {"ID on uninstall",         "uninstall --extension-id " + kIdA,                     "uninstall does not take --extension-id"},
      {"records twice",           "uninstall --remove-records --remove-records",          "--remove-records is given twice"},
      {"records with value",      "uninstall --remove-records=yes",                       "--remove-records takes no value"},
      {"Settings on install",     "install --extension-id " + kIdA + " --from-settings",  "install does not take --from-settings"},
      {"Settings twice",          "uninstall --from-settings --from-settings",            "--from-settings is given twice"},
      {"Settings with value",     "uninstall --from-settings=1",                          "--from-settings takes no value"},
      {"storage on status",       "status --storage-dir C:\\x",                           "status does not take --storage-dir"},
      {"help with more",          "help install",                                         "help takes no arguments"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> args = words(c.line);
    auto parsed = ParseInstallCommand(args);
    // Ends the test at the first line that is wrongly accepted, before error() is asked of a
    // result that has none.
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().kind, InstallError::Kind::kUsage);
    EXPECT_EQ(parsed.error().message, c.message);
  }
}

// Parsing alone fills in no folder: what was not typed stays unset until WithDefaults runs. A
// folder given to install is brought into one form, so C:/x//y/ becomes C:\x\y, with slashes
// turned, doubled ones merged and the last one dropped. A network path is accepted for status,
// although install refuses it.
TEST(InstallCommand, AcceptedCommandLines) {
  // Firefox is not in the default list, and naming it with --browser does not add it to browsers
  // either; the add-on IDs are what record it. The order counts, because the vectors are compared
  // element by element.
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
    // The defaults let rows stop after records. Initialization goes by position, so a row that
    // expects add-ons has to write false here first.
    bool fromSettings = false;
    // IDs are expected as typed and in the order typed: the GUID keeps its braces and its mix of
    // capital and small letters.
    std::vector<std::string> addons{};
  };
  // clang-format off
  const Case cases[] = {
      {"one ID, defaults",        "install --extension-id " + kIdA,
       InstallAction::kInstall, {kOriginA}, std::nullopt, std::nullopt, all, RecordsMode::kKeep},
      {"order kept",              "install --extension-id " + kIdP + " --extension-id=" + kIdA,
       InstallAction::kInstall, {kOriginP, kOriginA}, std::nullopt, std::nullopt, all, RecordsMode::kKeep},
      {"every option",            "install --browser edge --storage-dir=D:\\R --extension-id " + kIdA + " --install-dir C:\\h\\ --browser chrome",
       InstallAction::kInstall, {kOriginA}, "D:\\R", "C:\\h", {Browser::kEdge, Browser::kChrome}, RecordsMode::kKeep},
      {"storage in one form",     "install --extension-id " + kIdA + " --storage-dir C:/x//y/",
       InstallAction::kInstall, {kOriginA}, "C:\\x\\y", std::nullopt, all, RecordsMode::kKeep},
      {"status anywhere",         "status --install-dir \\\\srv\\share\\h",
       InstallAction::kStatus, {}, std::nullopt, "\\\\srv\\share\\h", {}, RecordsMode::kKeep},
      {"uninstall",               "uninstall",
       InstallAction::kUninstall, {}, std::nullopt, std::nullopt, {}, RecordsMode::kKeep},
      {"uninstall everything",    "uninstall --install-dir C:\\h --remove-records",
       InstallAction::kUninstall, {}, std::nullopt, "C:\\h", {}, RecordsMode::kRemove},
      {"from Settings",           "uninstall --from-settings",
       InstallAction::kUninstall, {}, std::nullopt, std::nullopt, {}, RecordsMode::kKeep, true},
      {"status",                  "status",
       InstallAction::kStatus, {}, std::nullopt, std::nullopt, {}, RecordsMode::kKeep},
      {"help",                    "--help",
       InstallAction::kHelp, {}, std::nullopt, std::nullopt, {}, RecordsMode::kKeep},
      // Add-on IDs alone choose no Chromium browser; with extension IDs the
      // three stay the default, --browser firefox or not.
      {"Firefox alone",           "install --firefox-extension-id a@b.c --browser firefox",
       InstallAction::kInstall, {}, std::nullopt, std::nullopt, {}, RecordsMode::kKeep, false, {"a@b.c"}},
      {"Firefox, no --browser",   "install --firefox-extension-id={01234567-89ab-cdef-0123-456789ABCDEF} --firefox-extension-id a@b.c",
       InstallAction::kInstall, {}, std::nullopt, std::nullopt, {}, RecordsMode::kKeep, false, {"{01234567-89ab-cdef-0123-456789ABCDEF}", "a@b.c"}},
      {"Firefox and Chromium",    "install --browser firefox --extension-id " + kIdA + " --firefox-extension-id a@b.c",
       InstallAction::kInstall, {kOriginA}, std::nullopt, std::nullopt, all, RecordsMode::kKeep, false, {"a@b.c"}},
      {"Firefox and Edge",        "install --browser firefox --browser edge --extension-id " + kIdA + " --firefox-extension-id a@b.c",
       InstallAction::kInstall, {kOriginA}, std::nullopt, std::nullopt, {Browser::kEdge}, RecordsMode::kKeep, false, {"a@b.c"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> args = words(c.line);
    auto parsed = ParseInstallCommand(args);
    // The message is read only if the assertion fails, so error() is not called on a successful
    // result.
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed.value().action, c.action);
    EXPECT_EQ(parsed.value().origins, c.origins);
    EXPECT_EQ(parsed.value().storageDir, c.storageDir);
    EXPECT_EQ(parsed.value().installDir, c.installDir);
    EXPECT_EQ(parsed.value().browsers, c.browsers);
    EXPECT_EQ(parsed.value().records, c.records);
    EXPECT_EQ(parsed.value().fromSettings, c.fromSettings);
    EXPECT_EQ(parsed.value().addonIds, c.addons);
  }
}

TEST(InstallCommand, SixteenIdsFillTheHostsAllowlist) {
  auto parsed = ParseInstallCommand(words("install" + sixteenIds()));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  // Guards the next line, as back() on an empty vector is undefined. Sixteen is the last count
  // that is accepted; the "17 IDs" row shows the next one refused.
  ASSERT_EQ(parsed.value().origins.size(), kMaxAllowedOrigins);
  EXPECT_EQ(parsed.value().origins.back(), kOriginP);
}

// Each folder is settled in the order given, recorded, default. The local application data path is
// consulted only when a default is needed, which is why the row with both folders given works
// without it. When it is needed, a missing path, a relative one or one with a quotation mark is an
// error.
TEST(InstallCommand, FoldersFromTheRecordThenBelowLocalAppData) {
  // The escapes spell one UTF-8 letter, so the expected folders also prove that non-ASCII bytes
  // survive. The second escape stops at "r", which is not a hex digit.
  const std::string local = "C:\\Users\\J\xC3\xBCrgen\\AppData\\Local";
  const InstallationRecord recorded{"D:\\Host", "D:\\Records", {Browser::kEdge}, std::nullopt};
  // Describes a state in which the storage folder is still on record but no install folder is. The
  // install folder then falls back to the default and is reported as kDefault, even though a
  // record was passed in.
  const InstallationRecord recordsOnly{std::nullopt, "D:\\Records", {Browser::kEdge}, std::nullopt};
  struct Case {
    const char* name;
    std::string line;
    std::optional<std::string> localAppData;
    std::optional<InstallationRecord> record;
    std::string installDir;  // empty: a failure
    // Filled for install only. With uninstall it stays unset even if the record holds a storage
    // folder, as the "records kept, not installed" row shows.
    std::optional<std::string> storageDir;
    // Refers to the install folder. Rows that expect a failure must still name a value, but the
    // loop leaves them before it is compared.
    FolderSource source;
  };
  // clang-format off
  const Case cases[] = {
      {"install, defaults",          "install --extension-id " + kIdA, local, std::nullopt,
       local + "\\Ostrel\\NativeHost", local + "\\Ostrel\\Agents", FolderSource::kDefault},
      {"install, recorded folders",  "install --extension-id " + kIdA, local, recorded,
       "D:\\Host", "D:\\Records", FolderSource::kRecorded},
      {"install, given beat record", "install --extension-id " + kIdA + " --install-dir E:\\h --storage-dir E:\\r", std::nullopt, recorded,
       "E:\\h", "E:\\r", FolderSource::kGiven},
      {"records kept, not installed", "uninstall", local, recordsOnly,
       local + "\\Ostrel\\NativeHost", std::nullopt, FolderSource::kDefault},
      {"status needs no storage",    "status", local, std::nullopt,
       local + "\\Ostrel\\NativeHost", std::nullopt, FolderSource::kDefault},
      {"no LOCALAPPDATA",            "install --extension-id " + kIdA, std::nullopt, std::nullopt, "", std::nullopt, FolderSource::kDefault},
      {"relative LOCALAPPDATA",      "status", std::string("AppData"), std::nullopt, "", std::nullopt, FolderSource::kDefault},
      {"LOCALAPPDATA with a quote",  "status", std::string("C:\\a\"b"), std::nullopt, "", std::nullopt, FolderSource::kDefault},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseInstallCommand(words(c.line));
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    auto resolved = WithDefaults(parsed.value(), c.localAppData, c.record);
    // An empty install folder cannot be a real result, so it serves as the mark for an expected
    // failure. The continue keeps value() from being asked of a failed result.
    if (c.installDir.empty()) {
      ASSERT_FALSE(resolved.ok());
      EXPECT_EQ(resolved.error().kind, InstallError::Kind::kFailure);
      continue;
    }
    ASSERT_TRUE(resolved.ok()) << resolved.error().message;
    // Compares the optional itself with the string, so an unset folder shows up as a mismatch
    // instead of being dereferenced.
    EXPECT_EQ(resolved.value().installDir, c.installDir);
    EXPECT_EQ(resolved.value().storageDir, c.storageDir);
    EXPECT_EQ(resolved.value().installDirSource, c.source);
  }
}

// The count comes from OSTREL_INSTALL_ARGC and the arguments from variables numbered from 1. The
// count decides: a variable missing below it becomes an empty argument, so later ones keep their
// places, and a variable beyond it is ignored. The count must be a plain decimal number, so "01"
// is refused just like "two", and 65 is over the limit of 64.
TEST(InstallCommand, ArgumentsFromTheEnvironment) {
  using Variables = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Variables variables;
    std::vector<std::string> args;  // empty with `error` set: refused
    // Null marks a row that is accepted. An empty args list could not do that, because a count of
    // 0 is valid and gives exactly that.
    const char* error;
  };
  // Combines what command-line quoting tends to damage: spaces, quotation marks, a non-ASCII
  // letter and a backslash at the end. Coming from a variable, the value must arrive byte for
  // byte.
  const std::string awkward = "C:\\My Records\\ \"quoted\" J\xC3\xBCrgen\\";
  // clang-format off
  const Case cases[] = {
      {"none",              {{"OSTREL_INSTALL_ARGC", "0"}},                                       {},                      nullptr},
      {"kept intact",       {{"OSTREL_INSTALL_ARGC", "3"}, {"OSTREL_INSTALL_ARG_1", "install"},
                             {"OSTREL_INSTALL_ARG_2", "--storage-dir"}, {"OSTREL_INSTALL_ARG_3", awkward}},
                                                                                                  {"install", "--storage-dir", awkward}, nullptr},
      {"missing is empty",  {{"OSTREL_INSTALL_ARGC", "2"}, {"OSTREL_INSTALL_ARG_1", "status"}},  {"status", ""},          nullptr},
      {"extra ignored",     {{"OSTREL_INSTALL_ARGC", "1"}, {"OSTREL_INSTALL_ARG_1", "status"},
                             {"OSTREL_INSTALL_ARG_2", "--install-dir"}},                          {"status"},              nullptr},
      {"no count",          {},                                                                    {}, "--arguments-from-environment needs OSTREL_INSTALL_ARGC set to the number of arguments"},
      {"count not a number", {{"OSTREL_INSTALL_ARGC", "two"}},                                    {}, "--arguments-from-environment needs OSTREL_INSTALL_ARGC set to the number of arguments"},
      {"leading zero",      {{"OSTREL_INSTALL_ARGC", "01"}},                                      {}, "--arguments-from-environment needs OSTREL_INSTALL_ARGC set to the number of arguments"},
      {"too many",          {{"OSTREL_INSTALL_ARGC", "65"}},                                      {}, "OSTREL_INSTALL_ARGC is above 64"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row is const, but the lookup context is a plain void pointer, so the map is copied to
    // have something that can be pointed to without a cast.
    Variables variables = c.variables;
    // Captures nothing, so it can convert to an ordinary function pointer; the map comes in
    // through context instead. The cast is valid only because the caller passes the address of a
    // Variables object.
    auto lookup = [](std::string_view name, void* context) -> std::optional<std::string> {
      const auto& vars = *static_cast<Variables*>(context);
      // The map orders by std::string and cannot search for a string_view, so a temporary key is
      // built.
      const auto found = vars.find(std::string(name));
      // Reports an absent variable as no value, which is distinct from a variable that is set to
      // an empty text.
      if (found == vars.end()) return std::nullopt;
      return found->second;
    };
    auto args = ArgumentsFromEnvironment(lookup, &variables);
    if (c.error != nullptr) {
      ASSERT_FALSE(args.ok());
      EXPECT_EQ(args.error().kind, InstallError::Kind::kUsage);
      EXPECT_EQ(args.error().message, c.error);
    } else {
      ASSERT_TRUE(args.ok()) << args.error().message;
      EXPECT_EQ(args.value(), c.args);
    }
  }
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// " --firefox-extension-id a0@example.com" ... for seventeen add-ons.
std::string seventeenAddons() {
  // Numbers 0 to 16 give seventeen different IDs of the name@domain form, one over the limit of
  // 16, so the count is the only thing wrong with them. As with sixteenIds, the leading space
  // allows appending to "install".
  std::string line;
  for (int i = 0; i < 17; ++i) line += " --firefox-extension-id a" + std::to_string(i) + "@example.com";
  return line;
}

// The Linux parser has its own rules. It leaves browsers empty when none are named, where the
// Windows one fills in three; it also accepts brave and vivaldi, takes --user-data-dir and refuses
// --install-dir. With no ID of either kind, "--browser firefox" gets the general message about
// IDs, so that check comes before the one for a single browser.
TEST(LinuxInstallCommand, CommandLines) {
  const std::string usage = "usage: ostrel-install install --extension-id ID";
  struct Case {
    const char* name;
    std::string line;
    std::string message;  // empty: accepted
    std::vector<Browser> browsers;
    // Expected in one form: //srv//r/ becomes /srv/r and /tmp/p/ becomes /tmp/p. A path such as
    // C:\r is refused, because a full path starts with a slash here.
    std::optional<std::string> storageDir;
    // At most one browser may go with it, since the manifest then has a single destination below
    // that folder. It also needs an extension ID, because the folder is a Chromium profile.
    std::optional<std::string> userDataDir;
    std::vector<std::string> addons{};  // the Firefox add-on IDs expected
    // The accepted rows that pass an extension ID all use kIdA, so a flag is enough to derive the
    // expected origins. It defaults to true, and only the rows for Firefox alone set it to false.
    bool chromiumIds = true;            // false: no --extension-id, so no origins
  };
  const std::string kAddon = "agent-test@example.com";
  const std::string kGuid = "{01234567-89ab-cdef-0123-456789ABCDEF}";
  // clang-format off
  const Case cases[] = {
      // name                   command line                                                         message (empty: accepted)
      {"defaults left empty",   "install --extension-id " + kIdA,                                    "", {}, std::nullopt, std::nullopt},
      {"the Linux browsers",    "install --extension-id " + kIdA + " --browser vivaldi --browser=brave --browser edge", "",
                                {Browser::kVivaldi, Browser::kBrave, Browser::kEdge}, std::nullopt, std::nullopt},
      {"folders in one form",   "install --extension-id " + kIdA + " --storage-dir //srv//r/ --user-data-dir=/tmp/p/", "",
                                {}, "/srv/r", "/tmp/p"},
      {"unknown browser",       "install --extension-id " + kIdA + " --browser opera",
                                "unknown browser \"opera\": use chrome, chromium, edge, brave, vivaldi or firefox", {}, std::nullopt, std::nullopt},
      {"Firefox alone",         "install --firefox-extension-id " + kAddon + " --browser firefox", "",
                                {}, std::nullopt, std::nullopt, {kAddon}, false},
      {"Firefox, no --browser", "install --firefox-extension-id=" + kGuid + " --firefox-extension-id " + kAddon, "",
                                {}, std::nullopt, std::nullopt, {kGuid, kAddon}, false},
      {"Firefox and Chromium",  "install --firefox-extension-id " + kAddon + " --extension-id " + kIdA + " --browser firefox --browser edge", "",
                                {Browser::kEdge}, std::nullopt, std::nullopt, {kAddon}},
      {"Firefox, no add-on",    "install --extension-id " + kIdA + " --browser firefox",
                                "--browser firefox needs a --firefox-extension-id", {}, std::nullopt, std::nullopt},
      {"Chromium, no ID",       "install --firefox-extension-id " + kAddon + " --browser chrome",
                                "--browser chrome needs an --extension-id", {}, std::nullopt, std::nullopt},
      {"profile, no ID",        "install --firefox-extension-id " + kAddon + " --user-data-dir /p",
                                "--user-data-dir names a Chromium profile: it needs an --extension-id", {}, std::nullopt, std::nullopt},
      {"no ID of either kind",  "install --browser firefox",
                                "install needs at least one --extension-id or --firefox-extension-id", {}, std::nullopt, std::nullopt},
      {"add-on without @",      "install --firefox-extension-id agent-test",
                                "Firefox add-on ID \"agent-test\" is neither name@domain nor {GUID} (its browser_specific_settings.gecko.id)",
                                {}, std::nullopt, std::nullopt},
      {"add-on as origin",      "install --firefox-extension-id " + kOriginA,
                                "Firefox add-on ID \"" + kOriginA + "\" is neither name@domain nor {GUID} (its browser_specific_settings.gecko.id)",
                                {}, std::nullopt, std::nullopt},
      {"add-on twice",          "install --firefox-extension-id " + kAddon + " --firefox-extension-id=" + kAddon,
                                "Firefox add-on ID " + kAddon + " is given twice", {}, std::nullopt, std::nullopt},
      {"17 add-ons",            "install" + seventeenAddons(),
                                "at most 16 Firefox add-on IDs can be allowed", {}, std::nullopt, std::nullopt},
      {"Firefox twice",         "install --firefox-extension-id " + kAddon + " --browser firefox --browser=firefox",
                                "--browser firefox is given twice", {}, std::nullopt, std::nullopt},
      {"add-on on status",      "status --firefox-extension-id " + kAddon,
                                "status does not take --firefox-extension-id", {}, std::nullopt, std::nullopt},
      {"browser and profile",   "install --extension-id " + kIdA + " --user-data-dir /p --browser chromium", "",
                                {Browser::kChromium}, std::nullopt, "/p"},
      {"browsers and profile",  "install --extension-id " + kIdA + " --user-data-dir /p --browser chrome --browser edge",
                                "--user-data-dir takes at most one --browser: with --user-data-dir DIR the manifest goes to DIR/NativeMessagingHosts only",
                                {}, std::nullopt, std::nullopt},
      {"Windows storage",       "install --extension-id " + kIdA + " --storage-dir C:\\r",
                                "--storage-dir \"C:\\r\" is not a full path such as /home/me/ostrel", {}, std::nullopt, std::nullopt},
      {"profile twice",         "install --extension-id " + kIdA + " --user-data-dir /a --user-data-dir /b",
                                "--user-data-dir is given twice", {}, std::nullopt, std::nullopt},
      {"no install folder",     "install --extension-id " + kIdA + " --install-dir /h",
                                "install does not take --install-dir", {}, std::nullopt, std::nullopt},
      {"profile on uninstall",  "uninstall --user-data-dir /p",
                                "uninstall does not take --user-data-dir", {}, std::nullopt, std::nullopt},
      {"status takes nothing",  "status --install-dir /h",
                                "status does not take --install-dir", {}, std::nullopt, std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseLinuxInstallCommand(words(c.line));
    // An empty message marks an accepted line. Refused rows leave the loop before the field
    // checks, so the browsers and folders written in them are not compared.
    if (!c.message.empty()) {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().kind, InstallError::Kind::kUsage);
      EXPECT_EQ(parsed.error().message, c.message);
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    // Both branches name the vector type in full, because a conditional expression cannot take
    // bare braces as an operand.
    EXPECT_EQ(parsed.value().origins, c.chromiumIds ? std::vector<std::string>{kOriginA} : std::vector<std::string>{});
    EXPECT_EQ(parsed.value().addonIds, c.addons);
    // "--browser firefox" leaves no trace in this list: the row that names firefox and edge
    // expects edge alone, and the Firefox side is visible in addonIds only.
    EXPECT_EQ(parsed.value().browsers, c.browsers);
    EXPECT_EQ(parsed.value().storageDir, c.storageDir);
    EXPECT_EQ(parsed.value().userDataDir, c.userDataDir);
  }
  // The Windows command line keeps its three browsers and its folders.
  EXPECT_EQ(ParseInstallCommand(words("install --extension-id " + kIdA + " --browser brave")).error().message,
            "unknown browser \"brave\": use chrome, chromium, edge or firefox");
  // Asks for error() without checking ok() first, so this line depends on the refusal it tests.
  // The option is known to the Linux parser, which shows that the two keep separate option lists.
  EXPECT_EQ(ParseInstallCommand(words("install --extension-id " + kIdA + " --user-data-dir /p")).error().message,
            "install does not take --user-data-dir");
  // The same prefix is tried on both usage texts, so swapping them, or using one text for both
  // systems, makes one of the two checks fail.
  EXPECT_TRUE(LinuxUsageText().starts_with(usage));
  EXPECT_FALSE(UsageText().starts_with(usage));
}

}  // namespace
}  // namespace ostrel

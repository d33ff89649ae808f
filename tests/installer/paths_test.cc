/*
 * Checks the rules for folders that a user names and for telling whether two paths mean the same
 * place. AcceptFolder and AcceptPosixFolder take an option's name and value and return either the
 * folder in one normal form or an error that quotes both. SameFile, SameFolderPath and
 * FolderWithin bring paths to a comparable form first and take the letter comparison as an
 * argument. SameFile also looks at file identities and prefers them where both sides have one.
 */
#include "internal/installer/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

// Accepting a folder also normalises it: slashes become backslashes, runs shrink to one and a
// trailing separator goes, so d:/data//records/ gives d:\data\records. The drive letter keeps its
// case. Names that merely begin like a device, such as CONSOLE or COM10, are accepted.
TEST(InstallPaths, FoldersThatCanWorkAreKeptInOneForm) {
  // The role changes the rules: a percent sign may stand in a storage folder but not in an install
  // folder, because cmd.exe would expand it when the browser starts the host.
  struct Case {
    const char* name;
    std::string value;
    FolderRole role;
    std::string accepted;
  };
  // clang-format off
  const Case cases[] = {
      // name                    value                                        role                  accepted
      {"plain",                  "C:\\Users\\me\\Ostrel",                      FolderRole::kStorage, "C:\\Users\\me\\Ostrel"},
      {"trailing separator",     "C:\\Users\\me\\Ostrel\\",                    FolderRole::kStorage, "C:\\Users\\me\\Ostrel"},
      {"forward slashes, runs",  "d:/data//records/",                          FolderRole::kInstall, "d:\\data\\records"},
      {"spaces inside names",    "C:\\My Records\\a b",                        FolderRole::kStorage, "C:\\My Records\\a b"},
      {"non-ASCII",              "C:\\Users\\J\xC3\xBCrgen\\\xE5\xB1\xB1\xE7\x94\xB0", FolderRole::kInstall, "C:\\Users\\J\xC3\xBCrgen\\\xE5\xB1\xB1\xE7\x94\xB0"},
      {"percent for records",    "C:\\100%",                                   FolderRole::kStorage, "C:\\100%"},
      {"dots inside a name",     "C:\\a.b\\.hidden",                           FolderRole::kStorage, "C:\\a.b\\.hidden"},
      {"device-like, longer",    "C:\\CONSOLE\\nul1\\COM10",                   FolderRole::kStorage, "C:\\CONSOLE\\nul1\\COM10"},
      {"longest",                "C:\\" + std::string(197, 'a'),               FolderRole::kStorage, "C:\\" + std::string(197, 'a')},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto accepted = AcceptFolder("--storage-dir", c.value, c.role);
    // An assertion and not an expectation, since the next line takes the value, which is there
    // only when the folder was accepted.
    ASSERT_TRUE(accepted.ok()) << accepted.error().message;
    EXPECT_EQ(accepted.value(), c.accepted);
  }
}

// Several rows mark the edges of a rule. The C1 controls run from U+0080 to U+009F, in UTF-8 C2 80
// to C2 9F, so both ends are tried. A device name is judged by what stands before the period,
// without trailing spaces, which is why con.txt and "LPT9 .x" are refused.
TEST(InstallPaths, FoldersThatCannotWorkAreRefusedWithTheirReason) {
  // Shared by the network, device, rooted and relative forms. A drive letter alone is not enough:
  // C:records depends on the current folder of that drive.
  const std::string notLocal =
      "is not a folder on a local drive: give a full path with a drive letter such as C:\\Users\\me\\Ostrel"
      " (network, device and \\\\?\\ paths are not accepted)";
  // On a Windows command line a backslash before a quotation mark makes that mark part of the
  // text. A folder typed as "C:\My Records\" therefore swallows the options behind it, and the
  // value arrives as in the quoting slip row.
  const std::string quote = "contains a quotation mark: a folder that ends in a backslash before its closing quote";
  // The last C1 control row is written as two literals because a hex escape runs on as long as hex
  // digits follow, and the b after \x9F would join it.
  struct Case {
    const char* name;
    std::string value;
    FolderRole role;
    std::string reason;  // what follows `--x "value" `, up to its length
  };
  // clang-format off
  const Case cases[] = {
      // name                  value                                                    role                  reason
      {"quoting slip",         "C:\\My Records\" --browser chrome --install-dir C:\\X", FolderRole::kStorage, quote},
      {"quote at the end",     "C:\\a\"",                                               FolderRole::kInstall, quote},
      {"line feed",            "C:\\a\nb",                                              FolderRole::kStorage, "contains a control character"},
      {"tab",                  "C:\\a\tb",                                              FolderRole::kStorage, "contains a control character"},
      {"DEL",                  "C:\\a\x7f",                                             FolderRole::kStorage, "contains a control character"},
      {"C1 control",           "C:\\a\xC2\x85",                                         FolderRole::kStorage, "contains a control character"},
      {"first C1 control",     "C:\\a\xC2\x80",                                         FolderRole::kStorage, "contains a control character"},
      {"last C1 control",      "C:\\a\xC2\x9F" "b",                                     FolderRole::kStorage, "contains a control character"},
      {"less than",            "C:\\a<b",                                               FolderRole::kStorage, "contains \"<\", which Windows does not allow in a name"},
      {"greater than",         "C:\\a>b",                                               FolderRole::kStorage, "contains \">\", which Windows does not allow in a name"},
      {"pipe",                 "C:\\a|b",                                               FolderRole::kStorage, "contains \"|\", which Windows does not allow in a name"},
      {"question mark",        "C:\\a?",                                                FolderRole::kStorage, "contains \"?\", which Windows does not allow in a name"},
      {"star",                 "C:\\*",                                                 FolderRole::kStorage, "contains \"*\", which Windows does not allow in a name"},
      {"stream",               "C:\\a:stream",                                          FolderRole::kStorage, "contains a colon after the drive"},
      {"two backslashes",      "\\\\",                                                  FolderRole::kStorage, notLocal},
      {"two slashes",          "//",                                                    FolderRole::kStorage, notLocal},
      {"null device",          "\\\\.\\NUL",                                            FolderRole::kStorage, notLocal},
      {"pipe path",            "\\\\.\\pipe\\x",                                        FolderRole::kStorage, notLocal},
      {"share",                "\\\\server\\share\\x",                                  FolderRole::kStorage, notLocal},
      {"long-path prefix",     "\\\\?\\C:\\x",                                          FolderRole::kInstall, notLocal},
      {"NT prefix",            "\\??\\C:\\x",                                           FolderRole::kInstall, notLocal},
      {"drive-relative",       "C:records",                                             FolderRole::kStorage, notLocal},
      {"rooted",               "\\records",                                             FolderRole::kStorage, notLocal},
      {"relative",             "records",                                               FolderRole::kStorage, notLocal},
      {"digit drive",          "1:\\records",                                           FolderRole::kStorage, notLocal},
      {"drive root",           "C:\\",                                                  FolderRole::kStorage, "is the root of a drive: give a folder below it"},
      {"only separators",      "C:\\\\/",                                               FolderRole::kStorage, "is the root of a drive: give a folder below it"},
      {"trailing space",       "C:\\a \\b",                                             FolderRole::kStorage, "has the name \"a \", which ends in a space or a period that Windows would drop"},
      {"trailing period",      "C:\\a\\b.",                                             FolderRole::kStorage, "has the name \"b.\", which ends in a space or a period that Windows would drop"},
      {"dot",                  "C:\\a\\.\\b",                                           FolderRole::kStorage, "has the name \".\", which ends in a space or a period that Windows would drop"},
      {"dot dot",              "C:\\a\\..\\b",                                          FolderRole::kStorage, "has the name \"..\", which ends in a space or a period that Windows would drop"},
      {"device NUL",           "C:\\records\\NUL",                                      FolderRole::kStorage, "has the name \"NUL\", which Windows keeps for a device"},
      {"device with extension", "C:\\con.txt\\x",                                       FolderRole::kStorage, "has the name \"con.txt\", which Windows keeps for a device"},
      {"device COM1",          "C:\\Com1",                                              FolderRole::kInstall, "has the name \"Com1\", which Windows keeps for a device"},
      {"device LPT9 spaced",   "C:\\LPT9 .x",                                           FolderRole::kInstall, "has the name \"LPT9 .x\", which Windows keeps for a device"},
      {"percent for the host", "C:\\a%OS%b",                                            FolderRole::kInstall, "contains a percent sign, which cmd.exe would expand when the browser starts the host"},
      {"too long",             "C:\\" + std::string(198, 'a'),                          FolderRole::kStorage, "is longer than 200 characters"},
      {"not UTF-8",            "C:\\\xff",                                              FolderRole::kStorage, "is not valid text"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto accepted = AcceptFolder("--x", c.value, c.role);
    ASSERT_FALSE(accepted.ok());
    EXPECT_EQ(accepted.error().kind, InstallError::Kind::kUsage);
    // The message has to begin with the option and the value just as given, even when the value
    // holds a line feed or is not valid UTF-8.
    const std::string named = "--x \"" + c.value + "\" ";
    ASSERT_TRUE(accepted.error().message.starts_with(named)) << accepted.error().message;
    // Only the beginning of the reason is compared, so a row may leave out what follows it. substr
    // cannot throw here, because the assertion above made sure that the message is at least as
    // long as named.
    EXPECT_EQ(accepted.error().message.substr(named.size(), c.reason.size()), c.reason);
    // The search starts behind the quoted value, which may hold a line feed itself, as in the line
    // feed row. The reason must stay on one line.
    EXPECT_EQ(accepted.error().message.find('\n', named.size()), std::string::npos);
  }
}

// Folds only A to Z, so M (77) becomes m (109), and leaves other bytes as they are. The comparing
// functions below get it as their last argument.
bool asciiNoCase(std::string_view a, std::string_view b) {
  // The loop relies on equal lengths: it counts along a and reads b at the same index.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

TEST(InstallPaths, SameFileByIdentityElseByComparablePath) {
  // The first number tells volumes apart and the second the files on one volume. Since one and
  // otherVolume share the second, comparing that alone would call them the same file.
  const FileIdentity one{0x5a, 0x1234}, other{0x5a, 0x1235}, otherVolume{0x5b, 0x1234};
  struct Case {
    const char* name;
    FileFacts a, b;
    bool same;
  };
  // clang-format off
  const Case cases[] = {
      {"same identity, other text",   {one, "C:\\a\\m.json"},   {one, "D:\\b\\link.json"},            true},
      {"same text, other identity",   {one, "C:\\a\\m.json"},   {other, "C:\\a\\m.json"},             false},
      {"other volume",                {one, "C:\\a\\m.json"},   {otherVolume, "C:\\a\\m.json"},       false},
      {"no identity, case differs",   {{}, "C:\\A\\M.JSON"},    {{}, "c:\\a\\m.json"},                true},
      {"long-path prefix",            {{}, "\\\\?\\C:\\a\\m"},  {{}, "C:\\a\\m"},                     true},
      {"NT prefix",                   {{}, "\\??\\C:\\a\\m"},   {{}, "C:/a/m"},                       true},
      {"long UNC prefix",             {{}, "\\\\?\\UNC\\s\\h\\m"}, {{}, "\\\\s\\h\\m"},               true},
      {"dots resolved",               {{}, "C:\\a\\.\\b\\..\\m"}, {{}, "C:\\a\\m"},                   true},
      {"one identity only",           {one, "C:\\a\\m"},        {{}, "C:\\a\\m"},                     true},
      {"other file",                  {{}, "C:\\a\\m"},         {{}, "C:\\a\\n"},                     false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SameFile(c.a, c.b, asciiNoCase), c.same);
    // Asked the other way round as well, because the answer must not depend on which file comes
    // first, even when only one side has an identity.
    EXPECT_EQ(SameFile(c.b, c.a, asciiNoCase), c.same);
  }
}

// A folder lies within itself, so the rows that are the same are also within. For the others the
// match has to end at a separator: C:\s\Records begins with the text C:\s\R but is not inside that
// folder.
TEST(InstallPaths, FolderContainmentAsWindowsComparesFolders) {
  struct Case {
    const char* name;
    std::string inner, outer;
    bool same, within;
  };
  // clang-format off
  const Case cases[] = {
      // name                       inner                         outer                  same   within
      {"same spelling",             "C:\\s\\Inst",                "C:\\s\\Inst",          true,  true},
      {"case",                      "c:\\S\\INST",                "C:\\s\\Inst",          true,  true},
      {"forward slashes",           "C:/s/Inst",                  "C:\\s\\Inst",          true,  true},
      {"trailing separator",        "C:\\s\\Inst\\",              "C:\\s\\Inst",          true,  true},
      {"long-path prefix",          "\\\\?\\C:\\s\\Inst",         "C:\\s\\Inst",          true,  true},
      {"below",                     "C:\\s\\R\\host",             "C:\\s\\R",             false, true},
      {"far below, other case",     "C:\\S\\r\\A\\B",             "c:\\s\\R\\",           false, true},
      {"dots resolved",             "C:\\s\\x\\..\\R\\host",      "C:\\s\\R",             false, true},
      {"name shares a prefix",      "C:\\s\\Records",             "C:\\s\\R",             false, false},
      {"above",                     "C:\\s",                      "C:\\s\\R",             false, false},
      {"beside",                    "C:\\s\\A",                   "C:\\s\\B",             false, false},
      {"other drive",               "D:\\s\\R\\host",             "C:\\s\\R",             false, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SameFolderPath(c.inner, c.outer, asciiNoCase), c.same);
    EXPECT_EQ(SameFolderPath(c.outer, c.inner, asciiNoCase), c.same);
    // Asked one way only, as containment has a direction: C:\s\R lies within C:\s, but C:\s does
    // not lie within C:\s\R.
    EXPECT_EQ(FolderWithin(c.inner, c.outer, asciiNoCase), c.within);
  }
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// Characters that Windows refuses, such as a colon or a star, are plain ones here, and a backslash
// is no separator. Dots matter only when they make up a whole element: . and .. are refused
// instead of resolved, while ..x is a name like others. The ~ is not expanded either.
TEST(InstallPaths, PosixFoldersAreAbsoluteAndKeptInOneForm) {
  // The limit counts bytes: a slash and kMaxPosixFolderBytes - 1 letters just fit, and one letter
  // more is refused. The line feed row shows what a control character could do: in a record of
  // name=value lines, its second half would read as an InstallDir line.
  struct Case {
    const char* name;
    std::string value;
    std::string result;  // the accepted form, or the reason after the quoted value
    bool accepted;
  };
  // clang-format off
  const Case cases[] = {
      // name                  value                          result                                                        accepted
      {"plain",                "/home/me/ostrel",             "/home/me/ostrel",                                             true},
      {"runs and trailing",    "//home///me/",                "/home/me",                                                    true},
      {"spaces and non-ASCII", "/srv/J\xC3\xBCrgen's records", "/srv/J\xC3\xBCrgen's records",                                true},
      {"dots inside names",    "/a.b/.hidden/..x",            "/a.b/.hidden/..x",                                            true},
      {"Windows characters",   "/a:b/c\\d/e*?",               "/a:b/c\\d/e*?",                                               true},
      {"longest",              "/" + std::string(kMaxPosixFolderBytes - 1, 'a'), "/" + std::string(kMaxPosixFolderBytes - 1, 'a'), true},
      {"relative",             "home/me",                     "is not a full path such as /home/me/ostrel",                  false},
      {"home shorthand",       "~/ostrel",                    "is not a full path such as /home/me/ostrel",                  false},
      {"dot element",          "/home/./me",                  "has a \".\" element: give the folder without it",             false},
      {"dot-dot element",      "/home/me/..",                 "has a \"..\" element: give the folder without it",            false},
      {"root",                 "///",                         "is the root folder: give a folder below it",                  false},
      {"line feed",            "/home/me\nInstallDir=/x",     "contains a control character",                                false},
      {"not UTF-8",            "/home/\xFF",                   "is not valid text",                                           false},
      {"too long",             "/" + std::string(kMaxPosixFolderBytes, 'a'), "is longer than 3968 bytes",                   false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto folder = AcceptPosixFolder("--storage-dir", c.value);
    // Must end the test on a mismatch, since the branches below take a value or an error that is
    // there only with the matching outcome.
    ASSERT_EQ(folder.ok(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(folder.value(), c.result);
    } else {
      EXPECT_EQ(folder.error().kind, InstallError::Kind::kUsage);
      // Compared whole, unlike the Windows messages above, so a refused row has to give its reason
      // to the last character.
      EXPECT_EQ(folder.error().message, "--storage-dir \"" + c.value + "\" " + c.result);
    }
  }
}

}  // namespace
}  // namespace ostrel

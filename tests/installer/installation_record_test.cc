/*
 * Checks the text form of an installation record in both directions, for Windows and for Linux. A
 * record built in memory goes through RecordLines, and the lines go back through ReadRecordLines,
 * which also tells how the reading went, or through ParseRecordLines, which yields a plain
 * optional. Tables of hand-written lines add older, later and damaged forms. Lines the reader does
 * not know have to survive the round trip, or rewriting a record would lose what a later version
 * put there. One more test changes a record in place with UseStorageDir and looks at the list
 * RecordsFolders then gives.
 */
#include "internal/installer/installation_record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/installer/paths.h"
#include "internal/nativehost/version.h"

namespace ostrel {
namespace {

using Lines = std::vector<std::string>;

// What RecordLines writes for a record without Firefox. A Firefox registration raises the format
// to 1.2, so the Firefox test spells that line out.
const std::string kFormatLine = "Format=1.1";
const std::string kVersionLine = "Version=" + std::string(kProductVersion);

TEST(InstallCommand, InstallationRecordLines) {
  // C:\R=1 holds an equals sign, so a line has to be split at its first one: StorageDir=C:\R=1
  // gives C:\R=1 and not C:\R. Edge stands before Chrome to show that the given order is kept.
  InstallationRecord full{"C:\\Users\\J\xC3\xBCrgen\\Host", "C:\\R=1", {Browser::kEdge, Browser::kChrome}, "D:\\Old"};
  full.earlierStorageDirs = {"C:\\R0", "E:\\Older"};
  full.laterLines = {"Shortcut=C:\\x.lnk"};
  full.writtenBy = "0.0.9";  // this version writes its own
  const Lines lines = RecordLines(full);
  // Comparing whole vectors pins the order too: each earlier storage folder gets a line of its
  // own, the unknown lines follow the known ones, and Format and Version close the record.
  EXPECT_EQ(lines, (Lines{"InstallDir=C:\\Users\\J\xC3\xBCrgen\\Host", "StorageDir=C:\\R=1", "Browsers=edge,chrome",
                          "PreviousInstallDir=D:\\Old", "EarlierStorageDir=C:\\R0", "EarlierStorageDir=E:\\Older",
                          "Shortcut=C:\\x.lnk", kFormatLine, kVersionLine}));
  const ReadRecord back = ReadRecordLines(lines);
  ASSERT_EQ(back.reading, RecordReading::kRead);
  EXPECT_EQ(back.format, "1.1");
  EXPECT_EQ(back.writtenBy, kProductVersion);
  EXPECT_EQ(back.record.installDir, full.installDir);
  EXPECT_EQ(back.record.storageDir, full.storageDir);
  EXPECT_EQ(back.record.browsers, full.browsers);
  EXPECT_EQ(back.record.previousInstallDir, full.previousInstallDir);
  EXPECT_EQ(back.record.earlierStorageDirs, full.earlierStorageDirs);
  EXPECT_EQ(back.record.laterLines, full.laterLines);
  EXPECT_EQ(back.record.writtenBy, kProductVersion);

  // An absent install folder must give no InstallDir line at all. A line with nothing after the
  // equals sign would be damage, as the empty value row of the next test shows.
  const std::optional<InstallationRecord> recordsOnly =
      ParseRecordLines(RecordLines({std::nullopt, "C:\\R", {Browser::kChromium}, std::nullopt}));
  ASSERT_TRUE(recordsOnly.has_value());
  EXPECT_FALSE(recordsOnly->installDir.has_value());
  EXPECT_TRUE(recordsOnly->earlierStorageDirs.empty());
}

// Each row is read once, and the readable ones are written back and read again. No Format line
// counts as 1.0. A higher minor number, such as 1.7, is still read, while a higher major number
// ends the matter: Format=12.3 gives kLaterFormat although StorageDir lacks its equals sign and
// opera is no known browser. A malformed number, such as 02.0 or 10000.0, is damage and not a
// later format.
TEST(InstallCommand, InstallationRecordOfEveryFormat) {
  struct Case {
    const char* name;
    Lines lines;
    RecordReading reading;
    const char* format;
    const char* writtenBy;
    Lines later;           // kRead: the lines kept for a later version
    bool firefox = false;  // kRead: Firefox registered
  };
  const RecordReading read = RecordReading::kRead, damaged = RecordReading::kDamaged,
                      later = RecordReading::kLaterFormat;
  // clang-format off
  const Case cases[] = {
      // name                     lines                                                                          reading  format  by        later
      {"1.0, as first written",   {"InstallDir=C:\\H", "StorageDir=C:\\R", "Browsers=edge"},                     read,    "1.0",  "",       {}},
      {"1.0 with a later line",   {"InstallDir=C:\\H", "StorageDir=C:\\R", "Browsers=edge", "Colour=blue"},      read,    "1.0",  "",       {"Colour=blue"}},
      {"later minor, new lines",  {"StorageDir=C:\\R", "Browsers=edge", "Shortcut=a=b", "Format=1.7", "Version=0.4.0", "Icon=C:\\i"}, read, "1.7", "0.4.0", {"Shortcut=a=b", "Icon=C:\\i"}},
      {"version alone",           {"StorageDir=C:\\R", "Browsers=edge", "Version=0.2.0"},                        read,    "1.0",  "0.2.0",  {}},
      {"later major",             {"Format=2.0", "Version=3.1.0", "Folders=C:\\H;C:\\R"},                        later,   "2.0",  "3.1.0",  {}},
      {"later major, damaged",    {"Format=12.3", "StorageDir", "Browsers=opera"},                               later,   "12.3", "",       {}},
      {"no storage",              {"InstallDir=C:\\H", "Browsers=edge"},                                         damaged, "1.0",  "",       {}},
      {"no browsers",             {"InstallDir=C:\\H", "StorageDir=C:\\R"},                                      damaged, "1.0",  "",       {}},
      {"unknown browser",         {"StorageDir=C:\\R", "Browsers=edge,opera"},                                   damaged, "1.0",  "",       {}},
      {"browser twice",           {"StorageDir=C:\\R", "Browsers=edge,edge"},                                    damaged, "1.0",  "",       {}},
      {"trailing comma",          {"StorageDir=C:\\R", "Browsers=edge,"},                                        damaged, "1.0",  "",       {}},
      {"line twice",              {"StorageDir=C:\\R", "StorageDir=C:\\S", "Browsers=edge"},                     damaged, "1.0",  "",       {}},
      {"format twice",            {"StorageDir=C:\\R", "Browsers=edge", "Format=1.1", "Format=1.1"},             damaged, "1.1",  "",       {}},
      {"empty value",             {"InstallDir=", "StorageDir=C:\\R", "Browsers=edge"},                          damaged, "1.0",  "",       {}},
      {"no equals sign",          {"StorageDir=C:\\R", "Browsers=edge", "Colour"},                               damaged, "1.0",  "",       {}},
      {"no name",                 {"StorageDir=C:\\R", "Browsers=edge", "=blue"},                                damaged, "1.0",  "",       {}},
      {"format not a number",     {"StorageDir=C:\\R", "Browsers=edge", "Format=two"},                           damaged, "two",  "",       {}},
      {"format without minor",    {"StorageDir=C:\\R", "Browsers=edge", "Format=2"},                             damaged, "2",    "",       {}},
      {"format leading zero",     {"StorageDir=C:\\R", "Browsers=edge", "Format=02.0"},                          damaged, "02.0", "",       {}},
      {"format zero",             {"StorageDir=C:\\R", "Browsers=edge", "Format=0.9"},                           damaged, "0.9",  "",       {}},
      {"format too long",         {"StorageDir=C:\\R", "Browsers=edge", "Format=10000.0"},                       damaged, "10000.0", "",    {}},
      {"1.2 with Firefox",        {"StorageDir=C:\\R", "Browsers=edge", "Firefox=registered", "Format=1.2"},      read,    "1.2",  "",       {}, true},
      {"Firefox alone",           {"StorageDir=C:\\R", "Firefox=registered", "Format=1.2"},                      read,    "1.2",  "",       {}, true},
      {"Firefox twice",           {"StorageDir=C:\\R", "Firefox=registered", "Firefox=registered"},              damaged, "1.0",  "",       {}},
      {"Firefox otherwise",       {"StorageDir=C:\\R", "Browsers=edge", "Firefox=yes"},                         damaged, "1.0",  "",       {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadRecord got = ReadRecordLines(c.lines);
    EXPECT_EQ(got.reading, c.reading);
    EXPECT_EQ(got.format, c.format);
    EXPECT_EQ(got.writtenBy, c.writtenBy);
    // ParseRecordLines gives no record for damage and for a later format alike. A caller that has
    // to tell the two apart needs ReadRecordLines.
    EXPECT_EQ(ParseRecordLines(c.lines).has_value(), c.reading == read);
    if (c.reading != read) continue;
    EXPECT_EQ(got.record.storageDir, "C:\\R");
    EXPECT_EQ(got.record.laterLines, c.later);
    EXPECT_EQ(got.record.firefox, c.firefox);
    // Written back, the later lines stay and the format becomes this one's:
    // 1.2 only for a record with Firefox, which 1.1 cannot say.
    const Lines again = RecordLines(got.record);
    // Only presence is checked here. The second reading below covers the order: Shortcut=a=b stays
    // before Icon=C:\i, although the Icon line first stood behind Format and Version.
    for (const std::string& line : c.later) EXPECT_NE(std::find(again.begin(), again.end(), line), again.end());
    const ReadRecord reread = ReadRecordLines(again);
    EXPECT_EQ(reread.format, c.firefox ? "1.2" : "1.1");
    EXPECT_EQ(reread.record.firefox, c.firefox);
    EXPECT_EQ(reread.record.laterLines, c.later);
  }
}

// A Firefox registration is one line of its own, which a 1.1 reader (as the
// Linux reading, which does not know it either) keeps as a later line; for
// Firefox alone there is no Browsers line.
TEST(InstallCommand, InstallationRecordOfFirefox) {
  InstallationRecord both{"C:\\H", "C:\\R", {Browser::kEdge}, std::nullopt};
  both.firefox = true;
  EXPECT_EQ(RecordLines(both), (Lines{"InstallDir=C:\\H", "StorageDir=C:\\R", "Browsers=edge", "Firefox=registered",
                                      "Format=1.2", kVersionLine}));
  // With no browsers the Browsers line is left out, since an empty value would be damage. The
  // reader accepts that only because Firefox is registered: a Windows record with neither is
  // damaged.
  InstallationRecord alone{"C:\\H", "C:\\R", {}, std::nullopt};
  alone.firefox = true;
  EXPECT_EQ(RecordLines(alone),
            (Lines{"InstallDir=C:\\H", "StorageDir=C:\\R", "Firefox=registered", "Format=1.2", kVersionLine}));
  // The Linux reading knows Format and Version, so these do not turn up among the later lines, and
  // 1.2 does not stop it.
  EXPECT_EQ(ReadRecordLines(RecordLines(both), RecordPlatform::kLinux).record.laterLines,
            (Lines{"Browsers=edge", "Firefox=registered"}));
}

// Compares byte by byte and folds just A to Z, so R (82) becomes r (114), while bytes beyond ASCII
// have to match exactly.
bool asciiNoCase(std::string_view a, std::string_view b) {
  // Must come before the loop, which takes its bound from a and would read past the end of a
  // shorter b.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
bool sameFolder(std::string_view a, std::string_view b) { return SameFolderPath(a, b, asciiNoCase); }

// Changing the storage folder must keep the former one in the list. The new folder comes first,
// then the earlier ones in their old order, then the one just replaced: with C:\R2 in use and
// C:\R1 earlier, taking C:\R3 gives C:\R3, C:\R1, C:\R2. Going back to an earlier folder takes it
// out of the earlier ones, so it is not listed twice.
TEST(InstallCommand, RecordsFoldersAreAddedNeverForgotten) {
  struct Case {
    const char* name;
    std::string storageDir;
    Lines earlier;
    std::string next;
    Lines folders;  // RecordsFolders afterwards
  };
  // clang-format off
  const Case cases[] = {
      // name                        storageDir     earlier                 next            folders
      {"same folder",                "C:\\R1",      {},                     "C:\\R1",       {"C:\\R1"}},
      {"same folder, spelled else",  "C:\\R1",      {},                     "c:/r1/",       {"c:/r1/"}},
      {"another folder",             "C:\\R1",      {},                     "C:\\R2",       {"C:\\R2", "C:\\R1"}},
      {"a third",                    "C:\\R2",      {"C:\\R1"},             "C:\\R3",       {"C:\\R3", "C:\\R1", "C:\\R2"}},
      {"back to an earlier one",     "C:\\R2",      {"C:\\R1"},             "c:\\r1",       {"c:\\r1", "C:\\R2"}},
      {"earlier one named twice",    "C:\\R2",      {"C:\\R1", "C:\\r2\\"}, "C:\\R3",       {"C:\\R3", "C:\\R1", "C:\\r2\\"}},
      {"first records folder",       "",            {},                     "C:\\R1",       {"C:\\R1"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallationRecord record{"C:\\H", c.storageDir, {Browser::kEdge}, std::nullopt};
    record.earlierStorageDirs = c.earlier;
    UseStorageDir(record, c.next, sameFolder);
    EXPECT_EQ(RecordsFolders(record), c.folders);
  }
}

TEST(InstallCommand, LinuxRecordListsItsManifests) {
  InstallationRecord full;
  full.installDir = "/home/me/.local/share/ostrel";
  full.storageDir = "/home/me/.local/share/ostrel/records";
  full.previousInstallDir = "/old/ostrel";
  full.manifests = {"/home/me/.config/chromium/NativeMessagingHosts/com.ostrel.native_host.json",
                    "/p/NativeMessagingHosts/com.ostrel.native_host.json"};
  const std::vector<std::string> lines = RecordLines(full, RecordPlatform::kLinux);
  EXPECT_EQ(lines, (std::vector<std::string>{"InstallDir=" + *full.installDir, "StorageDir=" + full.storageDir,
                                             "Manifest=" + full.manifests[0], "Manifest=" + full.manifests[1],
                                             "PreviousInstallDir=/old/ostrel", kFormatLine, kVersionLine}));
  // The reading has to name the same platform as the writing. Read as Windows lines, this record
  // would have neither Browsers nor Firefox and count as damaged.
  const std::optional<InstallationRecord> back = ParseRecordLines(lines, RecordPlatform::kLinux);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->installDir, full.installDir);
  EXPECT_EQ(back->storageDir, full.storageDir);
  EXPECT_EQ(back->manifests, full.manifests);
  EXPECT_EQ(back->previousInstallDir, full.previousInstallDir);
  // A storage folder alone makes a valid Linux record, while Windows asks for at least one
  // registered browser besides.
  EXPECT_TRUE(ParseRecordLines(std::vector<std::string>{"StorageDir=/r"}, RecordPlatform::kLinux).has_value());

  struct Case {
    const char* name;
    Lines lines;
  };
  // clang-format off
  const Case damaged[] = {
      {"no storage",         {"InstallDir=/h", "Manifest=/m.json"}},
      {"manifest twice",     {"StorageDir=/r", "Manifest=/m.json", "Manifest=/m.json"}},
      {"relative manifest",  {"StorageDir=/r", "Manifest=m.json"}},
      {"relative folder",    {"InstallDir=h", "StorageDir=/r"}},
      {"empty manifest",     {"StorageDir=/r", "Manifest="}},
  };
  // clang-format on
  for (const Case& c : damaged) {
    SCOPED_TRACE(c.name);
    // Manifest may occur more than once, but the same path twice is damage. Folders and manifests
    // also have to be absolute: m.json would mean a different file in each working directory.
    EXPECT_FALSE(ParseRecordLines(c.lines, RecordPlatform::kLinux).has_value());
  }
  // Each platform's own lines are unknown lines to the other's: kept, not
  // acted on.
  const auto windows = ParseRecordLines(Lines{"StorageDir=C:\\R", "Browsers=edge", "Manifest=C:\\m.json"});
  ASSERT_TRUE(windows.has_value());
  EXPECT_EQ(windows->laterLines, Lines{"Manifest=C:\\m.json"});
  const auto linux = ParseRecordLines(Lines{"StorageDir=/r", "Browsers=chrome"}, RecordPlatform::kLinux);
  ASSERT_TRUE(linux.has_value());
  EXPECT_EQ(linux->laterLines, Lines{"Browsers=chrome"});
  EXPECT_TRUE(linux->browsers.empty());
}

}  // namespace
}  // namespace ostrel

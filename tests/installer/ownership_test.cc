/*
 * Checks how the installer tells its own things from those of others: folders by kind and owner,
 * programs by version strings or by lines in their bytes, and leftover files by their names. The
 * functions judge plain facts handed to them, so a table row can state a case without a real
 * folder or program. In doubt the answer is no: an owner that cannot be read, a line that is cut
 * short or a name with half its mark is not accepted.
 */
#include "internal/installer/ownership.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/installer/command.h"
#include "internal/installer/layout.h"
#include "internal/nativehost/version.h"
#include "tests/test_support.h"

namespace ostrel {
namespace {

TEST(InstallOwnership, FoldersAreUsedOnlyWhenTheUserOwnsThem) {
  const std::string user = "S-1-5-21-1-2-3-1001";
  // In the facts, nullopt means that the owner could not be read. The verdict has to keep that
  // apart from a folder that is known to belong to another account.
  struct Case {
    const char* name;
    FolderFacts facts;
    FolderVerdict verdict;
  };
  // clang-format off
  const Case cases[] = {
      {"missing",               {EntryKind::kMissing, std::nullopt},             FolderVerdict::kCreate},
      {"the user's",            {EntryKind::kDirectory, user},                   FolderVerdict::kUse},
      {"another account's",     {EntryKind::kDirectory, "S-1-5-21-1-2-3-1002"},  FolderVerdict::kOtherOwner},
      {"a prefix of the user",  {EntryKind::kDirectory, "S-1-5-21-1-2-3-100"},   FolderVerdict::kOtherOwner},
      {"Administrators",        {EntryKind::kDirectory, "S-1-5-32-544"},         FolderVerdict::kOtherOwner},
      {"owner unreadable",      {EntryKind::kDirectory, std::nullopt},           FolderVerdict::kUnreadable},
      {"a link",                {EntryKind::kLink, user},                        FolderVerdict::kLink},
      {"a file",                {EntryKind::kFile, user},                        FolderVerdict::kNotFolder},
      {"lookup failed",         {EntryKind::kUnknown, std::nullopt},             FolderVerdict::kUnreadable},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The kind counts before the owner: a link or a file is refused although the user owns it.
    // Owners are compared whole, so an account ending in 100 does not pass for the one ending in
    // 1001.
    EXPECT_EQ(JudgeFolder(c.facts, user), c.verdict);
    // Both sides must agree, so a verdict that refuses needs a text, and the two that let the
    // installation go on must have none.
    EXPECT_EQ(FolderRefusal(c.verdict).empty(),
              c.verdict == FolderVerdict::kCreate || c.verdict == FolderVerdict::kUse);
  }
}

TEST(InstallOwnership, ProgramsAreRecognisedByTheirVersionResource) {
  const std::string product(kProductName);
  struct Case {
    const char* name;
    ProgramVersion version;
    bool host;
    bool installer;
  };
  // clang-format off
  const Case cases[] = {
      // name                    {ProductName, OriginalFilename}                  host   installer
      {"this host",              {product, "native-host.exe"},                    true,  false},
      {"this installer",         {product, "ostrel-install.exe"},                 false, true},
      {"another product's host", {"Other host", "native-host.exe"},               false, false},
      {"the product, renamed",   {product, "other.exe"},                          false, false},
      {"name in another case",   {"ostrel native host", "native-host.exe"},       false, false},
      {"name with more",         {product + " (C++)", "native-host.exe"},         false, false},
      {"no resource strings",    {"", ""},                                        false, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both strings have to match exactly, in case and in length, and each row is asked about both
    // programs. A match on the product name alone would take the host for the installer.
    EXPECT_EQ(IsOurProgram(c.version, kHostExeName), c.host);
    EXPECT_EQ(IsOurProgram(c.version, kInstallerExeName), c.installer);
  }
}

// The Linux programs carry no version resource: their lines say whose they are.
TEST(InstallOwnership, ProgramsAreRecognisedByTheLinesTheyCarry) {
  const std::string versionLine(kVersionLine);
  const std::string usageLine(UsageText().substr(0, UsageText().find('\n')));
  // The version in the line may differ from the current one, so 0.0.9 counts too, but it must be a
  // number and the line must be complete with its line feed. In the first row the length 4 keeps
  // the two zero bytes; without it the text would end before the first of them.
  struct Case {
    const char* name;
    std::string bytes;
    bool host;
    bool installer;
  };
  // clang-format off
  const Case cases[] = {
      {"this host",             std::string("MZ\0\0", 4) + versionLine + "more",           true,  false},
      {"an older host",         "MZ Ostrel native host 0.0.9 (C++)\n",                     true,  false},
      {"no version number",     "MZ Ostrel native host  (C++)\n",                          false, false},
      {"letters for a version", "MZ Ostrel native host x.y (C++)\n",                       false, false},
      {"no line feed",          "MZ Ostrel native host 0.1.0 (C++)",                       false, false},
      {"at the very end, cut",  "MZ Ostrel native host 0.1.0 (C+",                        false, false},
      {"the installer",         "MZ " + usageLine + "\n",                                  false, true},
      {"another program",       "MZ usage: other.exe install",                             false, false},
      {"empty",                 "",                                                        false, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ExactBuffer bytes(c.bytes);
    EXPECT_EQ(HasHostVersionLine(bytes.Span()), c.host);
    EXPECT_EQ(HasInstallerUsageLine(bytes.Span()), c.installer);
  }
}

TEST(InstallOwnership, LeftoversCarryTheInstallersMarksOnly) {
  struct Case {
    const char* name;
    bool leftover;
  };
  // clang-format off
  const Case cases[] = {
      {"config.json.tmp-12-0", true},       {"com.ostrel.native_host.json.tmp-1-2", true},
      {"native-host.exe.tmp-3-4", true},    {"ostrel-install.exe.tmp-3-4", true},
      {"native-host.exe.old-5-6", true},    {"ostrel-install.exe.old-5-6", true},
      {"config.json.old-5-6", false},       {"config.json", false},
      {"native-host.exe", false},           {"notes.tmp-1-2", false},
      {"config.json.tmp-", false},          {"config.json.tmp-12", false},
      {"config.json.tmp-12-", false},       {"config.json.tmp--1", false},
      {"config.json.tmp-1a-2", false},      {"native-host.exe.bak", false},
      {"old-native-host.exe", false},       {".agent-12345", false},
      {"com.ostrel.native_host.firefox.json.tmp-1-2", true}, {"com.ostrel.native_host.firefox.json.old-1-2", false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A leftover is one of the installer's file names, then .tmp- or .old-, then two numbers
    // joined by a hyphen: 12-0 passes, while 12, 12- and -1 do not. The .old- mark counts for the
    // two programs but not for the JSON files, so config.json.old-5-6 is no leftover.
    EXPECT_EQ(IsInstallerLeftoverName(c.name), c.leftover);
  }
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

TEST(InstallOwnership, LinuxNamesAndUsageLine) {
  struct Case {
    const char* name;
    const char* file;
    bool temporary;
  };
  // clang-format off
  const Case cases[] = {
      {"native-host.tmp-12-0",   "native-host",   true},  {"installation.tmp-1-2",  "installation", true},
      {"native-host.tmp-12",     "native-host",   false}, {"native-host.old-1-2",   "native-host",  false},
      {"native-host.exe.tmp-1-2", "native-host",  false}, {"ostrel-install.tmp-1-2", "native-host", false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The mark has to follow the given file name directly: native-host.exe.tmp-1-2 is no temporary
    // file of native-host. An .old- mark does not count here.
    EXPECT_EQ(IsTemporaryNameOf(c.name, c.file), c.temporary);
  }
  // The literal is split after \x7f because a hex escape takes in as many hex digits as follow it,
  // and the E of ELF is one.
  const std::string linuxProgram =
      "\x7f"
      "ELF ... " +
      std::string(LinuxUsageText());
  const std::string windowsProgram = "MZ ... " + std::string(UsageText());
  testing::ExactBuffer linuxBytes(linuxProgram);
  testing::ExactBuffer windowsBytes(windowsProgram);
  EXPECT_TRUE(HasUsageLine(linuxBytes.Span(), LinuxUsageText()));
  // HasInstallerUsageLine looks for the Windows text, so an installer is recognised by its own
  // platform's usage line and not by the other's.
  EXPECT_FALSE(HasInstallerUsageLine(linuxBytes.Span()));
  EXPECT_FALSE(HasUsageLine(windowsBytes.Span(), LinuxUsageText()));
}

}  // namespace
}  // namespace ostrel

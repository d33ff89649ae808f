#include "internal/installer/installation_record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ostrel {
namespace {

TEST(InstallCommand, InstallationRecordLines) {
  const InstallationRecord full{
      "C:\\Users\\J\xC3\xBCrgen\\Host", "C:\\R=1", {Browser::kEdge, Browser::kChrome}, "D:\\Old"};
  const std::vector<std::string> lines = RecordLines(full);
  EXPECT_EQ(lines, (std::vector<std::string>{"InstallDir=C:\\Users\\J\xC3\xBCrgen\\Host", "StorageDir=C:\\R=1",
                                             "Browsers=edge,chrome", "PreviousInstallDir=D:\\Old"}));
  const std::optional<InstallationRecord> back = ParseRecordLines(lines);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->installDir, full.installDir);
  EXPECT_EQ(back->storageDir, full.storageDir);
  EXPECT_EQ(back->browsers, full.browsers);
  EXPECT_EQ(back->previousInstallDir, full.previousInstallDir);

  const std::optional<InstallationRecord> recordsOnly =
      ParseRecordLines(RecordLines({std::nullopt, "C:\\R", {Browser::kChromium}, std::nullopt}));
  ASSERT_TRUE(recordsOnly.has_value());
  EXPECT_FALSE(recordsOnly->installDir.has_value());

  using Lines = std::vector<std::string>;
  struct Case {
    const char* name;
    Lines lines;
  };
  // clang-format off
  const Case damaged[] = {
      {"no storage",         {"InstallDir=C:\\H", "Browsers=edge"}},
      {"no browsers",        {"InstallDir=C:\\H", "StorageDir=C:\\R"}},
      {"unknown browser",    {"StorageDir=C:\\R", "Browsers=edge,opera"}},
      {"browser twice",      {"StorageDir=C:\\R", "Browsers=edge,edge"}},
      {"trailing comma",     {"StorageDir=C:\\R", "Browsers=edge,"}},
      {"line twice",         {"StorageDir=C:\\R", "StorageDir=C:\\S", "Browsers=edge"}},
      {"unknown line",       {"StorageDir=C:\\R", "Browsers=edge", "Colour=blue"}},
      {"empty value",        {"InstallDir=", "StorageDir=C:\\R", "Browsers=edge"}},
      {"no equals sign",     {"StorageDir", "Browsers=edge"}},
  };
  // clang-format on
  for (const Case& c : damaged) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ParseRecordLines(c.lines).has_value());
  }
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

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
                                             "PreviousInstallDir=/old/ostrel"}));
  const std::optional<InstallationRecord> back = ParseRecordLines(lines, RecordPlatform::kLinux);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->installDir, full.installDir);
  EXPECT_EQ(back->storageDir, full.storageDir);
  EXPECT_EQ(back->manifests, full.manifests);
  EXPECT_EQ(back->previousInstallDir, full.previousInstallDir);
  EXPECT_TRUE(ParseRecordLines(std::vector<std::string>{"StorageDir=/r"}, RecordPlatform::kLinux).has_value());

  using Lines = std::vector<std::string>;
  struct Case {
    const char* name;
    Lines lines;
  };
  // clang-format off
  const Case damaged[] = {
      {"no storage",         {"InstallDir=/h", "Manifest=/m.json"}},
      {"browsers line",      {"StorageDir=/r", "Browsers=chrome"}},
      {"manifest twice",     {"StorageDir=/r", "Manifest=/m.json", "Manifest=/m.json"}},
      {"relative manifest",  {"StorageDir=/r", "Manifest=m.json"}},
      {"relative folder",    {"InstallDir=h", "StorageDir=/r"}},
      {"empty manifest",     {"StorageDir=/r", "Manifest="}},
  };
  // clang-format on
  for (const Case& c : damaged) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ParseRecordLines(c.lines, RecordPlatform::kLinux).has_value());
  }
  // Windows records stay as they were: no Manifest lines.
  EXPECT_FALSE(ParseRecordLines(Lines{"StorageDir=C:\\R", "Browsers=edge", "Manifest=C:\\m.json"}).has_value());
}

}  // namespace
}  // namespace ostrel

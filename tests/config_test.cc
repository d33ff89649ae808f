#include "internal/nativehost/config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/test_support.h"

namespace ostrel {
namespace {

std::string Origin(char letter) { return "chrome-extension://" + std::string(32, letter) + "/"; }

std::string ConfigText(const std::string& origins, const std::string& dir) {
  return R"({"allowed_origins":[)" + origins + R"(],"storage_dir":)" + dir + "}";
}

const std::string kOneOrigin = "\"" + Origin('a') + "\"";
const std::string kDir = R"("C:\\data")";

HostResult<HostConfig> Parse(const std::string& text) {
  testing::ExactBuffer exact(text);
  return ParseConfig(exact.span());
}

TEST(Config, AcceptsAndKeepsValuesAsWritten) {
  auto config = Parse(ConfigText("\"" + Origin('b') + "\"," + kOneOrigin, R"("C:\\data\\..\\x\\")"));
  ASSERT_TRUE(config.ok()) << config.error().Message();
  EXPECT_EQ(config->AllowedOrigins, (std::vector<std::string>{Origin('b'), Origin('a')}));
  EXPECT_EQ(config->StorageDir, "C:\\data\\..\\x\\");
}

TEST(Config, Refusals) {
  std::string sixteen, seventeen;
  for (char c = 'a'; c <= 'p'; ++c) sixteen += (sixteen.empty() ? "" : ",") + ("\"" + Origin(c) + "\"");
  seventeen = sixteen + ",\"chrome-extension://" + std::string(31, 'a') + "b/\"";
  struct Case {
    const char* name;
    std::string text;
    std::string_view message;  // empty: accepted
  };
  // clang-format off
  const Case cases[] = {
      {"empty file",            "",                                          kMsgConfigInvalid},
      {"array",                 "[]",                                        kMsgConfigInvalid},
      {"repeated member",       R"({"storage_dir":"C:\\a","storage_dir":"C:\\b"})", kMsgConfigInvalid},
      {"not JSON",              "{allowed_origins:1}",                       kMsgConfigInvalid},
      {"one member",            R"({"allowed_origins":[)" + kOneOrigin + "]}", kMsgConfigInvalid},
      {"three members",         R"({"x":1,"allowed_origins":[)" + kOneOrigin + R"(],"storage_dir":)" + kDir + "}", kMsgConfigInvalid},
      {"no allowlist",          R"({"other":1,"storage_dir":)" + kDir + "}", kMsgAllowlistInvalid},
      {"no storage dir",        R"({"allowed_origins":[)" + kOneOrigin + R"(],"other":1})", kMsgStorageDirRequired},
      {"16 origins",            ConfigText(sixteen, kDir),                   ""},
      {"17 origins",            ConfigText(seventeen, kDir),                 kMsgAllowlistInvalid},
      {"no origins",            ConfigText("", kDir),                        kMsgAllowlistInvalid},
      {"allowlist not array",   R"({"allowed_origins":")" + Origin('a') + R"(","storage_dir":)" + kDir + "}", kMsgAllowlistInvalid},
      {"origin not string",     ConfigText("1", kDir),                       kMsgAllowlistInvalid},
      {"origin no slash",       ConfigText("\"chrome-extension://" + std::string(32, 'a') + "\"", kDir), kMsgAllowlistInvalid},
      {"origin upper case",     ConfigText("\"chrome-extension://" + std::string(32, 'A') + "/\"", kDir), kMsgAllowlistInvalid},
      {"origin letter q",       ConfigText("\"chrome-extension://" + std::string(32, 'q') + "/\"", kDir), kMsgAllowlistInvalid},
      {"origin line break",     ConfigText("\"" + Origin('a') + "\\n\"", kDir), kMsgAllowlistInvalid},
      {"origin repeated",       ConfigText(kOneOrigin + "," + kOneOrigin, kDir), kMsgAllowlistInvalid},
      {"both bad",              ConfigText("1", "\"data\""),                 kMsgAllowlistInvalid},
      {"dir number",            ConfigText(kOneOrigin, "1"),                 kMsgStorageDirRequired},
      {"dir relative",          ConfigText(kOneOrigin, R"("data")"),         kMsgStorageDirRequired},
      {"dir drive relative",    ConfigText(kOneOrigin, R"("C:data")"),       kMsgStorageDirRequired},
      {"dir rooted",            ConfigText(kOneOrigin, R"("\\data")"),       kMsgStorageDirRequired},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = Parse(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(config.ok());
    } else {
      ASSERT_FALSE(config.ok());
      EXPECT_EQ(config.error(), problem(kInvalidConfig, c.message));
    }
  }
}

TEST(Config, AbsoluteWindowsPaths) {
  struct Case {
    const char* path;
    bool absolute;
  };
  // clang-format off
  const Case cases[] = {
      {R"(C:\data)", true},         {"C:/data", true},            {R"(C:\)", true},
      {"C:", false},                {"C:data", false},            {R"(\data)", false},
      {"/data", false},             {"data", false},              {R"(.\data)", false},
      {"", false},                  {R"(\)", false},              {R"(1:\data)", true},
      {R"(\\server\share\data)", true}, {"//server/share", true}, {R"(\\server)", true},
      {R"(\\?\C:\data)", true},     {R"(\\.\C:\data)", true},     {R"(\??\C:\data)", true},
      {R"(\??\C:)", false},         {R"(\\..\share\data)", false}, {R"(\\server\..\data)", false},
      {R"(\\?\..\data)", false},    {R"(\\?\UNC\server\share\x)", true}, {R"(\\?\unc\..\share)", false},
      {R"(\\?)", true},             {R"(\??)", false},            {R"(/??/C:/x)", true},
      {R"(\\server\share\..)", true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testing::ExactBuffer exact(c.path);
    EXPECT_EQ(IsAbsoluteWindowsPath(exact.view()), c.absolute);
  }
}

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("ostrel-config-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "config.json").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& bytes) {
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(ConfigFile, MissingFileIsUnavailable) {
  auto config = LoadConfig(path_);
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error(), problem(kInvalidConfig, kMsgConfigUnavailable));
}

TEST_F(ConfigFile, SizeLimitIsInclusive) {
  std::string text = ConfigText(kOneOrigin, kDir);
  Write(text + std::string(kMaxConfigBytes - text.size(), ' '));
  EXPECT_TRUE(LoadConfig(path_).ok());

  Write(text + std::string(kMaxConfigBytes + 1 - text.size(), ' '));
  auto config = LoadConfig(path_);
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error(), problem(kInvalidConfig, kMsgConfigInvalid));

  Write(text + std::string(10 * kMaxConfigBytes, ' '));
  EXPECT_FALSE(LoadConfig(path_).ok());
}

TEST_F(ConfigFile, ReadsBinaryBytesUnchanged) {
  // A CR LF pair must not be translated (it is whitespace either way) and a
  // 0x1A byte must not end the read in text mode.
  Write(ConfigText(kOneOrigin, kDir) + "\r\n");
  EXPECT_TRUE(LoadConfig(path_).ok());
  Write(ConfigText(kOneOrigin, kDir) + "\x1a");
  auto config = LoadConfig(path_);
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().Message(), kMsgConfigInvalid);
}

}  // namespace
}  // namespace ostrel

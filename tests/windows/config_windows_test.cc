// LoadConfig with the Windows file calls: a file that cannot be opened, the
// read limit, and bytes handed over exactly as stored.
#include "internal/nativehost/platform.h"

#include "internal/nativehost/config.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/windows/windows_test_support.h"

namespace ostrel {
namespace {

std::string configText(const std::string& origins, const std::string& dir) {
  return R"({"allowed_origins":[)" + origins + R"(],"storage_dir":)" + dir + "}";
}

const std::string kOneOrigin = "\"chrome-extension://" + std::string(32, 'a') + "/\"";
const std::string kDir = R"("C:\\data")";

class ConfigFile : public ::testing::Test {
 protected:
  void Write(const std::string& bytes) { ASSERT_TRUE(testing::WriteBytes(path_, bytes)); }
  testing::ScratchDir scratch_;
  std::string path_ = scratch_.Child("config.json");
};

TEST_F(ConfigFile, MissingFileIsUnavailable) {
  auto config = LoadConfig(path_);
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error(), problem(kInvalidConfig, kMsgConfigUnavailable));
}

TEST_F(ConfigFile, SizeLimitIsInclusive) {
  std::string text = configText(kOneOrigin, kDir);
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
  Write(configText(kOneOrigin, kDir) + "\r\n");
  EXPECT_TRUE(LoadConfig(path_).ok());
  Write(configText(kOneOrigin, kDir) + "\x1a");
  auto config = LoadConfig(path_);
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().Message(), kMsgConfigInvalid);
}

TEST_F(ConfigFile, DirectoryOrUnconvertiblePathIsUnavailable) {
  for (const std::string& path : {scratch_.path(), std::string("C:\\bad\0path", 11)}) {
    auto config = LoadConfig(path);
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error(), problem(kInvalidConfig, kMsgConfigUnavailable));
  }
}

}  // namespace
}  // namespace ostrel

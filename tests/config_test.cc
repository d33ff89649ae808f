/*
 * Feeds configuration texts to ParseConfig and checks the values kept or the exact problem
 * reported. Small helpers assemble the JSON from raw pieces, so a case can put a wrong type or a
 * malformed value in one place and leave the rest valid. ParseConfig takes the storage directory
 * rule as an argument; most cases pass the Windows rule, which is pure text logic and so works on
 * any system. Cases with two faults at once pin the order of the checks, because only the first
 * fault found is reported.
 */
#include "internal/nativehost/config.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/nativehost/patterns.h"
#include "internal/nativehost/windows/windows_path.h"
#include "tests/test_support.h"

namespace ostrel {
namespace {

std::string origin(char letter) { return OriginForExtension(std::string(32, letter)); }

// Both arguments go in as raw JSON, quotes included. That lets a case pass 1 where an origin or a
// directory belongs, or several origins joined by commas.
std::string configText(const std::string& origins, const std::string& dir) {
  return R"({"allowed_origins":[)" + origins + R"(],"storage_dir":)" + dir + "}";
}

const std::string kOneOrigin = "\"" + origin('a') + "\"";
// The raw string keeps both backslashes, which JSON needs as an escape; the parsed value is
// C:\data with one.
const std::string kDir = R"("C:\\data")";

// Runs ParseConfig with the Windows rule. The buffer is a local of this function, so the returned
// configuration must own its texts and not point into the input.
HostResult<HostConfig> parse(const std::string& text) {
  testing::ExactBuffer exact(text);
  return ParseConfig(exact.Span(), IsAbsoluteWindowsPath);
}

// The platform's rule alone decides "storage_dir", after every other check.
TEST(Config, StorageDirRuleIsThePlatforms) {
  // The rule accepts one text that the Windows rule refuses and refuses C:\data, which the Windows
  // rule accepts. A parser that ignored its argument would fail both checks below.
  constexpr StorageDirRule kOnlyRoot = [](std::string_view dir) { return dir == "/"; };
  // This local name hides the file's parse helper, so that the calls in this test use kOnlyRoot.
  const auto parse = [&](const std::string& text) {
    testing::ExactBuffer exact(text);
    return ParseConfig(exact.Span(), kOnlyRoot);
  };
  auto config = parse(configText(kOneOrigin, R"("/")"));
  ASSERT_TRUE(config.ok()) << config.error().Message();
  EXPECT_EQ(config.value().StorageDir, "/");
  auto refused = parse(configText(kOneOrigin, kDir));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), problem(kInvalidConfig, kMsgStorageDirRequired));
  // The origins are judged first.
  auto origins = parse(configText("\"bad\"", kDir));
  ASSERT_FALSE(origins.ok());
  // The directory is wrong here too, since kOnlyRoot refuses C:\data. The message therefore shows
  // which of the two checks came first.
  EXPECT_EQ(origins.error().Message(), kMsgAllowlistInvalid);
}

// Origins keep the order of the file, "b" before "a", and are not sorted. The directory is judged
// but not cleaned: its ".." element and its trailing separator are still there afterwards.
TEST(Config, AcceptsAndKeepsValuesAsWritten) {
  auto config = parse(configText("\"" + origin('b') + "\"," + kOneOrigin, R"("C:\\data\\..\\x\\")"));
  ASSERT_TRUE(config.ok()) << config.error().Message();
  EXPECT_EQ(config.value().AllowedOrigins, (std::vector<std::string>{origin('b'), origin('a')}));
  EXPECT_EQ(config.value().StorageDir, "C:\\data\\..\\x\\");
}

// The shape comes first: without "allowed_extensions" the object must have exactly two members, or
// the whole configuration is invalid. Only then is a missing name reported by its own message, so
// {"other":1,"storage_dir":...} has the right count and fails as a bad allowlist. Origins come
// before the directory, as the "both bad" row shows.
TEST(Config, Refusals) {
  std::string sixteen, seventeen;
  // Joins the origins of the letters a to p, 16 in all, with a comma before each one but the
  // first. These letters are also the whole range an ID may use, which is why the "q" row is
  // refused.
  for (char c = 'a'; c <= 'p'; ++c) sixteen += (sixteen.empty() ? "" : ",") + ("\"" + origin(c) + "\"");
  // The seventeenth ID is 31 times "a" and then "b": 32 letters, well formed and unlike the other
  // sixteen. Only the count can be the reason for refusing it.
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
      {"16 origins",            configText(sixteen, kDir),                   ""},
      {"17 origins",            configText(seventeen, kDir),                 kMsgAllowlistInvalid},
      {"no origins",            configText("", kDir),                        kMsgAllowlistInvalid},
      {"allowlist not array",   R"({"allowed_origins":")" + origin('a') + R"(","storage_dir":)" + kDir + "}", kMsgAllowlistInvalid},
      {"origin not string",     configText("1", kDir),                       kMsgAllowlistInvalid},
      {"origin no slash",       configText("\"chrome-extension://" + std::string(32, 'a') + "\"", kDir), kMsgAllowlistInvalid},
      {"origin upper case",     configText("\"chrome-extension://" + std::string(32, 'A') + "/\"", kDir), kMsgAllowlistInvalid},
      {"origin letter q",       configText("\"chrome-extension://" + std::string(32, 'q') + "/\"", kDir), kMsgAllowlistInvalid},
      {"origin line break",     configText("\"" + origin('a') + "\\n\"", kDir), kMsgAllowlistInvalid},
      {"origin repeated",       configText(kOneOrigin + "," + kOneOrigin, kDir), kMsgAllowlistInvalid},
      {"both bad",              configText("1", "\"data\""),                 kMsgAllowlistInvalid},
      {"dir number",            configText(kOneOrigin, "1"),                 kMsgStorageDirRequired},
      {"dir relative",          configText(kOneOrigin, R"("data")"),         kMsgStorageDirRequired},
      {"dir drive relative",    configText(kOneOrigin, R"("C:data")"),       kMsgStorageDirRequired},
      {"dir rooted",            configText(kOneOrigin, R"("\\data")"),       kMsgStorageDirRequired},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = parse(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(config.ok());
    } else {
      // ASSERT ends the test here, because error() may be read only from a failed result.
      ASSERT_FALSE(config.ok());
      // All refusals share one code, so the message is what tells the failed check apart.
      EXPECT_EQ(config.error(), problem(kInvalidConfig, c.message));
    }
  }
}

// "allowed_extensions" (Firefox add-on IDs): its own rules and message, and
// "allowed_origins" may then be left out.
TEST(Config, FirefoxAddons) {
  // The quotes belong to the value, as these texts are pasted into JSON arrays as they are.
  const std::string addon = "\"agent-test@example.com\"";
  const std::string guid = "\"{8f2c1d3e-0a4b-4c5d-9e6f-7a8b9c0d1e2f}\"";
  std::string sixteen;
  // Gives "a@x" to "p@x", 16 distinct short IDs. The row with 17 adds "q@x", which has the same
  // valid form, so it fails on the count alone.
  for (char c = 'a'; c <= 'p'; ++c) sixteen += (sixteen.empty() ? "\"" : ",\"") + std::string(1, c) + "@x\"";
  // With "allowed_extensions" present three members are allowed, and this text uses all of them.
  const auto both = [&](const std::string& addons) {
    return R"({"allowed_origins":[)" + kOneOrigin + R"(],"allowed_extensions":[)" + addons + R"(],"storage_dir":)" +
           kDir + "}";
  };
  // The storage directory comes first here, and the same members appear in the opposite order in
  // other rows, so the order of members must not matter.
  const auto alone = [&](const std::string& addons) {
    return R"({"storage_dir":)" + kDir + R"(,"allowed_extensions":[)" + addons + "]}";
  };
  // Leaving "allowed_origins" out is accepted beside a valid add-on list, but a list that is
  // present must still hold: an empty array is refused, not treated as absent. When both lists are
  // empty the origins' message wins, so they are checked before the add-ons. The extra "x" rows
  // show that neither a third nor a fourth member may have an unknown name.
  struct Case {
    const char* name;
    std::string text;
    std::string_view message;  // empty: accepted
  };
  // clang-format off
  const Case cases[] = {
      {"both lists",              both(addon + "," + guid),                    ""},
      {"add-ons alone",           alone(addon),                                ""},
      {"16 add-ons",              alone(sixteen),                              ""},
      {"17 add-ons",              alone(sixteen + ",\"q@x\""),                 kMsgAddonAllowlistInvalid},
      {"no add-ons",              alone(""),                                   kMsgAddonAllowlistInvalid},
      {"no add-ons, no origins",  R"({"allowed_origins":[],"allowed_extensions":[],"storage_dir":)" + kDir + "}", kMsgAllowlistInvalid},
      {"add-on repeated",         both(addon + "," + addon),                   kMsgAddonAllowlistInvalid},
      {"add-on not an ID",        alone("\"agent\""),                          kMsgAddonAllowlistInvalid},
      {"add-on an origin",        alone(kOneOrigin),                           kMsgAddonAllowlistInvalid},
      {"add-on not a string",     alone("1"),                                  kMsgAddonAllowlistInvalid},
      {"add-ons not an array",    R"({"allowed_extensions":)" + addon + R"(,"storage_dir":)" + kDir + "}", kMsgAddonAllowlistInvalid},
      {"origins still checked",   R"({"allowed_origins":["x"],"allowed_extensions":[)" + addon + R"(],"storage_dir":)" + kDir + "}", kMsgAllowlistInvalid},
      {"origins empty",           R"({"allowed_origins":[],"allowed_extensions":[)" + addon + R"(],"storage_dir":)" + kDir + "}", kMsgAllowlistInvalid},
      {"another member",          R"({"x":1,"allowed_extensions":[)" + addon + R"(],"storage_dir":)" + kDir + "}", kMsgConfigInvalid},
      {"four members",            R"({"x":1,"allowed_origins":[)" + kOneOrigin + R"(],"allowed_extensions":[)" + addon + R"(],"storage_dir":)" + kDir + "}", kMsgConfigInvalid},
      {"add-ons only member",     R"({"allowed_extensions":[)" + addon + "]}", kMsgConfigInvalid},
      {"add-ons, no storage dir", R"({"allowed_extensions":[)" + addon + R"(],"allowed_origins":[)" + kOneOrigin + "]}", kMsgStorageDirRequired},
      {"add-ons, bad storage dir", R"({"allowed_extensions":[)" + addon + R"(],"storage_dir":"data"})", kMsgStorageDirRequired},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = parse(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(config.ok()) << config.error().Message();
    } else {
      ASSERT_FALSE(config.ok());
      EXPECT_EQ(config.error(), problem(kInvalidConfig, c.message));
    }
  }

  // The GUID goes first to show that add-ons, like origins, keep the order of the file. The stored
  // IDs have lost their JSON quotes but keep the braces, which are part of the ID.
  auto config = parse(both(guid + "," + addon));
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config.value().AllowedOrigins, std::vector<std::string>{origin('a')});
  EXPECT_EQ(config.value().AllowedExtensions,
            (std::vector<std::string>{"{8f2c1d3e-0a4b-4c5d-9e6f-7a8b9c0d1e2f}", "agent-test@example.com"}));
  // Without the member, no add-on is listed.
  auto plain = parse(configText(kOneOrigin, kDir));
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain.value().AllowedExtensions.empty());
}

}  // namespace
}  // namespace ostrel

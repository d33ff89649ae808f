/*
 * Checks the JSON texts an installer writes for a browser's native messaging host, mostly by
 * reading them back. ConfigText output goes through ParseConfig. ManifestText and
 * FirefoxManifestText output is compared as a whole object through StrictJSON, then read by
 * ParseHostManifest or ParseFirefoxManifest, which must return the path and list that went in.
 * Other tests pin literal output, or feed hand-written manifests to the two readers and compare
 * exact error messages.
 */
#include "internal/installer/file_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/nativehost/config.h"
#include "internal/nativehost/json.h"
#include "internal/nativehost/version.h"
#include "internal/nativehost/windows/windows_path.h"
#include "tests/test_support.h"

namespace ostrel {
namespace {

// Not in alphabetical order, so the equality checks also notice a writer or reader that sorts the
// list.
const std::vector<std::string> kTwoOrigins = {"chrome-extension://" + std::string(32, 'p') + "/",
                                              "chrome-extension://" + std::string(32, 'a') + "/"};

// Folders a person may really have, and the characters JSON must escape.
const char* const kFolders[] = {
    "C:\\Users\\J\xC3\xBCrgen\\AppData\\Local\\Ostrel\\Agents",  // Jürgen
    "C:\\Users\\\xE5\xB1\xB1\xE7\x94\xB0\\Ostrel",               // 山田
    "D:\\data with spaces\\\"quoted\"\\",
    "\\\\server\\share\\tab\there",
    "C:/forward/slashes",
};

// Each folder is escaped by ConfigText and must come back from ParseConfig with the same bytes.
// The third folder ends in a backslash, which would swallow the closing quote if left single; the
// fourth holds a real tab, which JSON allows only in escaped form.
TEST(InstallTexts, ConfigPassesTheHostsChecksWithValuesIntact) {
  for (const char* folder : kFolders) {
    SCOPED_TRACE(folder);
    testing::ExactBuffer text(ConfigText(kTwoOrigins, folder));
    auto config = ParseConfig(text.Span(), IsAbsoluteWindowsPath);
    // ASSERT, because value() below needs a parsed config. A failure returns from the test, so
    // later folders are not tried.
    ASSERT_TRUE(config.ok()) << config.error().Message() << "\n" << text.View();
    EXPECT_EQ(config.value().AllowedOrigins, kTwoOrigins);
    EXPECT_EQ(config.value().StorageDir, folder);
  }
}

TEST(InstallTexts, ConfigIsReadableOneMemberPerLine) {
  // The pointer and count pass only the first origin, so the list has one line and no comma. Each
  // backslash is doubled, while the two UTF-8 bytes of ü are written as they are.
  EXPECT_EQ(ConfigText({kTwoOrigins.data(), 1}, "C:\\Users\\J\xC3\xBCrgen\\Agents"),
            "{\n"
            "  \"allowed_origins\": [\n"
            "    \"chrome-extension://pppppppppppppppppppppppppppppppp/\"\n"
            "  ],\n"
            "  \"storage_dir\": \"C:\\\\Users\\\\J\xC3\xBCrgen\\\\Agents\"\n"
            "}\n");
}

// The expected object is built in full and compared as a whole, so an extra or missing member
// fails as surely as a wrong value.
TEST(InstallTexts, ManifestHasExactlyTheBrowsersMembers) {
  for (const char* folder : kFolders) {
    SCOPED_TRACE(folder);
    // The folder that already ends in a backslash gives two in a row before native-host.exe; the
    // path must come back just so, not normalized.
    const std::string exe = std::string(folder) + "\\native-host.exe";
    testing::ExactBuffer text(ManifestText(exe, kTwoOrigins));
    auto parsed = StrictJSON(text.Span());
    ASSERT_TRUE(parsed.ok()) << text.View();
    JsonValue expected = JsonValue::Object();
    expected.Set("name", JsonValue::String("com.ostrel.native_host"));
    expected.Set("description", JsonValue::String(HostDescription()));
    expected.Set("path", JsonValue::String(exe));
    expected.Set("type", JsonValue::String("stdio"));
    JsonValue origins = JsonValue::Array();
    for (const std::string& origin : kTwoOrigins) origins.Append(JsonValue::String(origin));
    expected.Set("allowed_origins", std::move(origins));
    EXPECT_EQ(parsed.value(), expected);

    auto manifest = ParseHostManifest(text.Span());
    ASSERT_TRUE(manifest.ok()) << manifest.error().message;
    EXPECT_EQ(manifest.value().path, exe);
    EXPECT_EQ(manifest.value().allowedOrigins, kTwoOrigins);
  }
}

TEST(InstallTexts, ControlCharactersAreEscaped) {
  EXPECT_EQ(JsonStringLiteral(std::string("a\x01\x1f\n\"\\\x7f\xC3\xBC", 9)),
            "\"a\\u0001\\u001f\\u000a\\\"\\\\\x7f\xC3\xBC\"");
}

TEST(InstallTexts, ManifestDescriptionCarriesTheVersion) {
  // The manifest tests build their expected description with HostDescription itself, so the
  // wording is pinned only here.
  EXPECT_EQ(HostDescription(), std::string(kProductName) + " " + std::string(kProductVersion) +
                                   ": keeps agent connection records for the Ostrel extension");
}

// A missing path and an empty one give the same message. A repeated member counts as invalid JSON,
// even though the first name is the right one.
TEST(InstallTexts, ManifestRefusals) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // Carries its own quotes because it is spliced into the JSON as a bare string value: a
  // well-formed origin, but not inside a list.
  const std::string origin = "\"chrome-extension://" + std::string(32, 'a') + "/\"";
  // clang-format off
  const Case cases[] = {
      {"not JSON",          "{name:1}",                                                                        "the host manifest is not valid JSON"},
      {"repeated member",   R"({"name":"com.ostrel.native_host","name":"x"})",                                 "the host manifest is not valid JSON"},
      {"array",             "[]",                                                                              "the host manifest is not a JSON object"},
      {"other name",        R"({"name":"com.other","type":"stdio","path":"C:\\h.exe","allowed_origins":[]})", "the host manifest does not name com.ostrel.native_host"},
      {"no type",           R"({"name":"com.ostrel.native_host","path":"C:\\h.exe","allowed_origins":[]})",   "the host manifest is not of type stdio"},
      {"no path",           R"({"name":"com.ostrel.native_host","type":"stdio","allowed_origins":[]})",       "the host manifest has no path"},
      {"empty path",        R"({"name":"com.ostrel.native_host","type":"stdio","path":"","allowed_origins":[]})", "the host manifest has no path"},
      {"origins not list",  R"({"name":"com.ostrel.native_host","type":"stdio","path":"C:\\h.exe","allowed_origins":)" + origin + "}", "the host manifest has no allowed_origins list"},
      {"origin not string", R"({"name":"com.ostrel.native_host","type":"stdio","path":"C:\\h.exe","allowed_origins":[1]})", "the host manifest has an allowed origin that is not a string"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ExactBuffer text(c.text);
    auto manifest = ParseHostManifest(text.Span());
    ASSERT_FALSE(manifest.ok());
    EXPECT_EQ(manifest.error().message, c.message);
  }
}

// Only a non-empty string counts as a description. With a missing, empty, null or numeric one the
// manifest still parses, and hasDescription is false.
TEST(InstallTexts, AManifestWithoutADescriptionIsOursThoughTheBrowserRefusesIt) {
  struct Case {
    const char* name;
    // Brings its own trailing comma, so the spliced text is valid JSON both with the member and
    // without it.
    std::string description;  // the member and its value, or nothing
    bool described;
  };
  // clang-format off
  const Case cases[] = {
      {"a description",  R"("description":"x",)", true},
      {"none",           "",                      false},
      {"a number",       R"("description":7,)",   false},
      {"empty",          R"("description":"",)",  false},
      {"null",           R"("description":null,)", false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ExactBuffer text(R"({"name":"com.ostrel.native_host",)" + c.description +
                              R"("type":"stdio","path":"C:\\h.exe","allowed_origins":[]})");
    auto manifest = ParseHostManifest(text.Span());
    ASSERT_TRUE(manifest.ok()) << manifest.error().message;
    EXPECT_EQ(manifest.value().hasDescription, c.described);
  }
}

// Linux with Firefox add-ons: exactly the bytes the host accepts, with or
// without Chromium origins beside them.
TEST(InstallTexts, ConfigWithAddonsPassesTheHostsChecks) {
  // The two forms of a Firefox add-on ID: a name with a domain, and a GUID in braces.
  const std::vector<std::string> addons = {"agent-test@example.com", "{01234567-89ab-cdef-0123-456789abcdef}"};
  const std::vector<std::string> none;
  // With no origins, the allowed_origins member is left out altogether rather than written as an
  // empty list.
  EXPECT_EQ(ConfigText(none, "/home/j/records", {addons.data(), 1}),
            "{\n"
            "  \"allowed_extensions\": [\n"
            "    \"agent-test@example.com\"\n"
            "  ],\n"
            "  \"storage_dir\": \"/home/j/records\"\n"
            "}\n");
  // Pointers avoid copying the vectors into the initializer list. In the first round the text has
  // no allowed_origins member, and ParseConfig must report that as an empty list.
  for (const std::vector<std::string>* origins : {&none, &kTwoOrigins}) {
    testing::ExactBuffer text(ConfigText(*origins, "/home/j/records", addons));
    // ParseConfig takes the rule for storage folders as an argument. A leading slash is enough
    // here, where the Windows round trip passes IsAbsoluteWindowsPath.
    auto config = ParseConfig(text.Span(), [](std::string_view dir) { return dir.starts_with('/'); });
    ASSERT_TRUE(config.ok()) << config.error().Message() << "\n" << text.View();
    EXPECT_EQ(config.value().AllowedOrigins, *origins);
    EXPECT_EQ(config.value().AllowedExtensions, addons);
    EXPECT_EQ(config.value().StorageDir, "/home/j/records");
  }
}

// One member differs from the Chromium manifest: allowed_extensions stands in place of
// allowed_origins.
TEST(InstallTexts, FirefoxManifestHasExactlyFirefoxsMembers) {
  const std::vector<std::string> addons = {"agent-test@example.com", "b@example.org"};
  const std::string exe = "/home/J\xC3\xBCrgen/.local/share/ostrel/native-host";
  testing::ExactBuffer text(FirefoxManifestText(exe, addons));
  auto parsed = StrictJSON(text.Span());
  ASSERT_TRUE(parsed.ok()) << text.View();
  JsonValue expected = JsonValue::Object();
  expected.Set("name", JsonValue::String("com.ostrel.native_host"));
  expected.Set("description", JsonValue::String(HostDescription()));
  expected.Set("path", JsonValue::String(exe));
  expected.Set("type", JsonValue::String("stdio"));
  JsonValue list = JsonValue::Array();
  for (const std::string& addon : addons) list.Append(JsonValue::String(addon));
  expected.Set("allowed_extensions", std::move(list));
  EXPECT_EQ(parsed.value(), expected);

  auto manifest = ParseFirefoxManifest(text.Span());
  ASSERT_TRUE(manifest.ok()) << manifest.error().message;
  EXPECT_EQ(manifest.value().path, exe);
  EXPECT_EQ(manifest.value().allowedExtensions, addons);
  // Each reading wants its own list.
  EXPECT_EQ(ParseHostManifest(text.Span()).error().message, "the host manifest has no allowed_origins list");
  // This text has the right name, type, path and description, so only the list of add-ons is left
  // to refuse.
  testing::ExactBuffer chromium(ManifestText(exe, kTwoOrigins));
  EXPECT_EQ(ParseFirefoxManifest(chromium.Span()).error().message, "the host manifest has no allowed_extensions list");
}

// Unlike ParseHostManifest, this reader refuses a manifest without a description; the text in that
// row is otherwise complete.
TEST(InstallTexts, FirefoxManifestRefusals) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // clang-format off
  const Case cases[] = {
      {"other name",       R"({"name":"com.other","description":"d","type":"stdio","path":"/h","allowed_extensions":[]})",   "the host manifest does not name com.ostrel.native_host"},
      {"no description",   R"({"name":"com.ostrel.native_host","type":"stdio","path":"/h","allowed_extensions":[]})",         "the host manifest has no description"},
      {"add-on not string", R"({"name":"com.ostrel.native_host","description":"d","type":"stdio","path":"/h","allowed_extensions":[1]})", "the host manifest has an allowed add-on that is not a string"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ExactBuffer text(c.text);
    auto manifest = ParseFirefoxManifest(text.Span());
    ASSERT_FALSE(manifest.ok());
    EXPECT_EQ(manifest.error().message, c.message);
  }
}

}  // namespace
}  // namespace ostrel

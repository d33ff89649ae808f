/*
 * Runs tables of good and bad texts through the pattern predicates for caller origins, slot names,
 * tokens and add-on ids, then through the validators built on two of them. A table row holds a
 * label, a text and the wanted answer, and its text reaches the predicate through the view of an
 * ExactBuffer. Most bad rows spoil a good text in one place, so a failure points at one rule. The
 * last two tests go further: one ties OriginForExtension to originPattern, the other shows that
 * ValidateOrigin wants both a well-formed origin and a listed one.
 */
#include "internal/nativehost/patterns.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/test_support.h"

namespace ostrel {
namespace {

// Exactly 32 letters, the length an extension id must have; rows with 31 or 33 letters are
// refused.
const std::string kId(32, 'a');
const std::string kHex32 = "0123456789abcdef0123456789abcdef";

TEST(Patterns, Origin) {
  struct Case {
    const char* name;
    // An owning string, because many rows are built by concatenation and a view of such a
    // temporary would dangle once the table is built.
    std::string text;
    bool match;
  };
  // clang-format off
  const Case cases[] = {
      {"valid",            "chrome-extension://" + kId + "/",                 true},
      {"all of a..p",      "chrome-extension://abcdefghijklmnopabcdefghijklmnop/", true},
      {"upper case",       "chrome-extension://" + std::string(31, 'a') + "A/", false},
      {"letter after p",   "chrome-extension://" + std::string(31, 'a') + "q/", false},
      {"digit",            "chrome-extension://" + std::string(31, 'a') + "1/", false},
      {"31 letters",       "chrome-extension://" + std::string(31, 'a') + "/", false},
      {"33 letters",       "chrome-extension://" + std::string(33, 'a') + "/", false},
      {"no slash",         "chrome-extension://" + kId,                       false},
      {"path after slash", "chrome-extension://" + kId + "/x",                false},
      {"line break",       "chrome-extension://" + kId + "/\n",               false},
      {"other scheme",     "moz-extension://" + kId + "/",                    false},
      {"upper scheme",     "Chrome-extension://" + kId + "/",                 false},
      {"empty",            "",                                                false},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The rows share one assertion, so this label is what tells a failing row from the others.
    SCOPED_TRACE(c.name);
    testing::ExactBuffer exact(c.text);
    EXPECT_EQ(originPattern(exact.View()), c.match);
  }
}

// Two forms pass: the bare word, or the word, a dash and 32 lower-case hex digits. The non-ASCII
// row drops two digits and adds a two-byte character, 30 + 2 = 32 bytes, so its byte count is
// right and the characters alone refuse it.
TEST(Patterns, Slot) {
  struct Case {
    const char* name;
    std::string text;
    bool match;
  };
  // clang-format off
  const Case cases[] = {
      {"agent",            "agent",                          true},
      {"profile slot",     "agent-" + kHex32,                true},
      {"capital A",        "Agent",                          false},
      {"bare prefix",      "agent-",                         false},
      {"31 digits",        "agent-" + kHex32.substr(1),      false},
      {"33 digits",        "agent-" + kHex32 + "0",          false},
      {"upper hex",        "agent-" + std::string(32, 'A'),  false},
      {"empty",            "",                               false},
      {"line break",       "agent\n",                        false},
      {"leading space",    " agent",                         false},
      {"non-ASCII",        "agent-" + kHex32.substr(2) + "\xc3\xa9", false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ExactBuffer exact(c.text);
    EXPECT_EQ(slotPattern(exact.View()), c.match);
    // The validator must agree with the pattern on each row, so neither can be loosened alone.
    auto result = ValidateSlot(exact.View());
    EXPECT_EQ(result.ok(), c.match);
    // The error is read just for refused texts; an accepted result has none to compare.
    if (!result.ok()) {
      EXPECT_EQ(result.error(), problem(kInvalidMessage, kMsgInvalidSlot));
    }
  }
}

// Length runs from 16 to 256 inclusive. The rows with a forbidden character are 17 long, well
// inside that range, so the character is the cause. The line break row matters because in some
// regex dialects "$" also matches before a final line feed.
TEST(Patterns, Token) {
  struct Case {
    const char* name;
    std::string text;
    bool match;
  };
  // clang-format off
  const Case cases[] = {
      {"15 chars",     std::string(15, 'a'),        false},
      {"16 chars",     std::string(16, 'a'),        true},
      {"256 chars",    std::string(256, 'Z'),       true},
      {"257 chars",    std::string(257, 'Z'),       false},
      {"all classes",  "azAZ09_-azAZ09_-",          true},
      {"equals",       std::string(16, 'a') + "=",  false},
      {"plus",         std::string(16, 'a') + "+",  false},
      {"slash",        std::string(16, 'a') + "/",  false},
      {"full stop",    std::string(16, 'a') + ".",  false},
      {"space",        std::string(16, 'a') + " ",  false},
      {"line break",   std::string(16, 'a') + "\n", false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ExactBuffer exact(c.text);
    EXPECT_EQ(tokenPattern(exact.View()), c.match);
  }
}

TEST(Patterns, AddonId) {
  // With "@b" this makes 78 + 2 = 80 characters, the longest accepted row; one more "a" makes 81
  // and is refused.
  const std::string local78 = std::string(78, 'a');
  struct Case {
    const char* name;
    std::string text;
    bool match;
  };
  // clang-format off
  const Case cases[] = {
      {"e-mail form",          "agent-test@example.com",                     true},
      {"empty local part",     "@addon-example",                             true},
      {"every name character", "a.b_c-D9@x.Y_z-0",                           true},
      {"80 chars",             local78 + "@b",                               true},
      {"81 chars",             local78 + "a@b",                              false},
      {"GUID lower case",      "{8f2c1d3e-0a4b-4c5d-9e6f-7a8b9c0d1e2f}",     true},
      {"GUID upper case",      "{8F2C1D3E-0A4B-4C5D-9E6F-7A8B9C0D1E2F}",     true},
      {"GUID without braces",  "8f2c1d3e-0a4b-4c5d-9e6f-7a8b9c0d1e2f",       false},
      {"GUID dash moved",      "{8f2c1d3e0-a4b-4c5d-9e6f-7a8b9c0d1e2f}",     false},
      {"GUID not hex",         "{8f2c1d3e-0a4b-4c5d-9e6f-7a8b9c0d1e2g}",     false},
      {"no at sign",           "agent-test.example.com",                     false},
      {"nothing after at",     "agent@",                                     false},
      {"two at signs",         "agent@test@example.com",                     false},
      {"space",                "agent test@example.com",                     false},
      {"plus",                 "agent+test@example.com",                     false},
      {"line break",           "agent@example.com\n",                        false},
      {"non-ASCII",            "agent@ex\xc3\xa4mple.com",                   false},
      {"origin",               "chrome-extension://" + std::string(32, 'a') + "/", false},
      {"empty",                "",                                           false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ExactBuffer exact(c.text);
    EXPECT_EQ(addonIdPattern(exact.View()), c.match);
  }
}

TEST(Patterns, OriginForExtension) {
  // The literal pins the exact text, so a matching mistake in builder and pattern cannot pass
  // unnoticed.
  EXPECT_EQ(OriginForExtension(kId), "chrome-extension://" + kId + "/");
  EXPECT_TRUE(originPattern(OriginForExtension(kId)));
}

TEST(Patterns, ValidateOriginNeedsPatternAndAllowlist) {
  const std::string listed = OriginForExtension(kId);
  // Well formed but not listed, so the list check alone must refuse it.
  const std::string unlisted = OriginForExtension(std::string(32, 'b'));
  const std::string malformed = "chrome-extension://" + kId;  // also placed on the list
  HostConfig config{{listed, malformed}, "C:\\data"};
  const HostError refused = problem(kUnauthorizedCaller, kMsgUnauthorizedCaller);

  EXPECT_TRUE(ValidateOrigin(listed, config).ok());
  // All three elements must be std::string for the list type to be deduced; a bare "" would not
  // compile here.
  for (const std::string& origin : {unlisted, malformed, std::string()}) {
    SCOPED_TRACE(origin);
    auto result = ValidateOrigin(origin, config);
    // Fatal, so error() is not read from an accepted result.
    ASSERT_FALSE(result.ok());
    // The same error for an unlisted, a malformed and an empty origin: the caller is not told
    // which check refused it.
    EXPECT_EQ(result.error(), refused);
  }
}

}  // namespace
}  // namespace ostrel

/*
 * Turns browser command lines into callers and checks which of them a configuration lets in. The
 * table test passes its arguments through CallerFromArguments, which settles a kind and a name,
 * then hands that caller to ValidateCaller with one shared configuration. The second test builds
 * callers by hand, so the choice of list is tested apart from the parsing. The manifest path is
 * used only as text.
 */
#include "internal/nativehost/caller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/nativehost/messages.h"
#include "internal/nativehost/patterns.h"

namespace ostrel {
namespace {

// Both origins come from 32-letter IDs and differ only in that ID, so a refusal of kOtherOrigin
// comes from the list and not from its form.
const std::string kOrigin = OriginForExtension(std::string(32, 'a'));
const std::string kOtherOrigin = OriginForExtension(std::string(32, 'b'));
const std::string kAddon = "agent-test@example.com";
const std::string kGuid = "{8f2c1d3e-0a4b-4c5d-9e6f-7a8b9c0d1e2f}";
// This is the longest ID the table accepts. One more "x" in front makes 81 characters, and the
// same command line then falls back to the origin kind.
const std::string kLongest = std::string(78, 'x') + "@y";  // 80 characters
const std::string kManifest = "/home/u/.mozilla/native-messaging-hosts/com.ostrel.native_host.json";

// Passing this rule in keeps the result independent of the system the test runs on.
// "manifest.json" fails it, so even a listed add-on ID after it does not make an add-on caller.
bool posixAbsolute(std::string_view path) { return path.starts_with('/'); }

// Every command line a browser (or anything else) may start the host with:
// who the caller is taken to be, and whether the configuration lets it in.
TEST(Caller, DecidedFromTheCommandLine) {
  const HostConfig config{{kOrigin}, "/data", {kAddon, kGuid, kLongest}};
  using Kind = Caller::Kind;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Kind kind;
    std::string caller;
    bool admitted;
  };
  // clang-format off
  const Case cases[] = {
      // Chromium: the origin first, whatever follows.
      {"origin",                     {kOrigin},                               Kind::kOrigin, kOrigin,      true},
      {"origin, parent window",      {kOrigin, "--parent-window=0"},          Kind::kOrigin, kOrigin,      true},
      {"origin, then an add-on",     {kOrigin, kAddon},                       Kind::kOrigin, kOrigin,      true},
      {"origin, three more",         {kOrigin, "a", "b", "c"},                Kind::kOrigin, kOrigin,      true},
      {"origin not listed",          {kOtherOrigin, "--parent-window=0"},     Kind::kOrigin, kOtherOrigin, false},
      {"no arguments",               {},                                      Kind::kOrigin, "",           false},
      {"version and more",           {"--version", "x"},                      Kind::kOrigin, "--version",  false},
      // Firefox: the manifest's absolute path and the add-on's ID.
      {"add-on, e-mail form",        {kManifest, kAddon},                     Kind::kAddon,  kAddon,       true},
      {"add-on, GUID",               {kManifest, kGuid},                      Kind::kAddon,  kGuid,        true},
      {"add-on, 80 characters",      {kManifest, kLongest},                   Kind::kAddon,  kLongest,     true},
      {"add-on, 81 characters",      {kManifest, "x" + kLongest},             Kind::kOrigin, kManifest,    false},
      {"add-on not listed",          {kManifest, "other@example.com"},        Kind::kAddon,  "other@example.com", false},
      {"add-on in another case",     {kManifest, "Agent-Test@example.com"},   Kind::kAddon,  "Agent-Test@example.com", false},
      {"relative manifest path",     {"manifest.json", kAddon},               Kind::kOrigin, "manifest.json", false},
      {"three arguments",            {kManifest, kAddon, "x"},                Kind::kOrigin, kManifest,    false},
      {"the ID alone",               {kAddon},                                Kind::kOrigin, kAddon,       false},
      {"ID first",                   {kAddon, kManifest},                     Kind::kOrigin, kAddon,       false},
      {"origin as the ID",           {kManifest, kOrigin},                    Kind::kOrigin, kManifest,    false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The add-on kind needs exactly two arguments, an absolute path and then a text in ID form. In
    // the other rows the first argument becomes the name of an origin caller, or the empty text
    // when there is none.
    const Caller caller = CallerFromArguments(c.args, posixAbsolute);
    EXPECT_EQ(caller.kind, c.kind);
    EXPECT_EQ(caller.name, c.caller);
    const HostResult<void> admitted = ValidateCaller(caller, config);
    EXPECT_EQ(admitted.ok(), c.admitted);
    // The error exists only after a refusal. Unlisted and malformed callers get the same code and
    // message.
    if (!admitted.ok()) {
      EXPECT_EQ(admitted.error(), problem(kUnauthorizedCaller, kMsgUnauthorizedCaller));
    }
  }
}

// Each list admits only its own kind of caller: an add-on ID on the origin
// list, or an origin on the add-on list, lets nobody in.
TEST(Caller, EachListForItsOwnKind) {
  const HostConfig originsOnly{{kOrigin}, "/data"};
  EXPECT_FALSE(ValidateCaller({Caller::Kind::kAddon, kAddon}, originsOnly).ok());
  const HostConfig addonsOnly{{}, "/data", {kAddon}};
  EXPECT_FALSE(ValidateCaller({Caller::Kind::kOrigin, kOrigin}, addonsOnly).ok());
  EXPECT_TRUE(ValidateCaller({Caller::Kind::kAddon, kAddon}, addonsOnly).ok());
  const HostConfig crossed{{kAddon}, "/data", {kOrigin}};
  EXPECT_FALSE(ValidateCaller({Caller::Kind::kOrigin, kOrigin}, crossed).ok());
  EXPECT_FALSE(ValidateCaller({Caller::Kind::kAddon, kAddon}, crossed).ok());
  // Here the name does stand in the add-on list and the kind matches it, yet the caller is
  // refused: being listed is not enough for a text that is an origin and no add-on ID.
  EXPECT_FALSE(ValidateCaller({Caller::Kind::kAddon, kOrigin}, crossed).ok());
}

}  // namespace
}  // namespace ostrel

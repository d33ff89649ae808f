/*
 * Runs RunHost on a platform built wholly of fakes and checks the exit status, the bytes written,
 * the steps taken and how much input was read. A test puts arguments, input and wanted failures
 * into a StartupRun; Go() wires the fakes to it, performs the run and leaves the results in the
 * same object. The fakes read those settings during the run, so settings come before Go() and
 * checks after it. started() does it all in one call for runs in which no step is told to fail.
 */
#include "internal/nativehost/startup.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "internal/nativehost/config.h"
#include "internal/nativehost/dispatch.h"
#include "internal/nativehost/fault_guard.h"
#include "internal/nativehost/patterns.h"
#include "internal/nativehost/version.h"
#include "tests/memory_store.h"
#include "tests/test_support.h"

namespace ostrel {
namespace {

using testing::CallLog;
using testing::ErrorBody;
using testing::Frame;
using testing::InOrder;
using testing::MemoryReader;
using testing::MemoryStore;
using testing::MemoryWriter;

const std::string kOrigin = OriginForExtension(std::string(32, 'a'));
const std::string kAddon = "agent-test@example.com";
const std::string kFolder = "C:\\Program\\";
const std::string kStatus = R"({"op":"status","slot":"agent"})";
// Compared byte for byte, so the key order and the absence of spaces count. `present` is false
// because each run gets a new MemoryStore that nothing has written to.
const std::string kStatusResponse = R"({"available":true,"backend":"memory","ok":true,"op":"status","present":false})";

// One run of the start-up with recording fakes for every platform piece;
// each fake can be told to fail.
struct StartupRun {
  std::vector<std::string> args;
  std::string input;
  bool folderFails = false;
  std::optional<HostError> configError;
  std::optional<HostError> storeError;
  bool throwInConfig = false;

  int status = -1;
  CallLog log;
  std::string configPath;
  std::string installArgument;
  // Stays empty when the output does not split into whole frames, so a frame check then fails;
  // `output` keeps the raw bytes for answers such as the version line, which is not framed.
  std::vector<std::string> frames;
  std::string output;
  std::size_t consumed = 0;

  void Go() {
    MemoryReader in(input);
    MemoryWriter out;
    HostPlatform platform;
    platform.arguments = [&] {
      log.push_back("arguments");
      return args;
    };
    platform.in = &in;
    platform.out = &out;
    platform.installFaultGuard = [&](ByteWriter&) { log.push_back("guard"); };
    platform.realProgramDirectory = [&]() -> Result<std::string, Error> {
      log.push_back("folder");
      if (folderFails) return Error::Other("no path");
      return kFolder;
    };
    // 7 differs from the 0 and 1 expected elsewhere, which lets a test see that RunHost returns
    // the platform's own status.
    platform.installLinux = [&](std::string_view argument) {
      log.push_back("install");
      installArgument = std::string(argument);
      return 7;
    };
    // Logs before failing, so a failed load still shows up as a step taken. A throw wins over
    // configError when both are set.
    platform.loadConfig = [&](std::string_view path) -> HostResult<HostConfig> {
      log.push_back("config");
      configPath = std::string(path);
      if (throwInConfig) throw std::runtime_error("unexpected");
      if (configError) return *configError;
      return HostConfig{{kOrigin}, "C:\\data", {kAddon}};
    };
    // Not logged, so the tests that compare the whole log do not depend on whether or when the
    // path rule is asked.
    platform.isAbsolutePath = [](std::string_view path) { return path.starts_with('/'); };
    platform.newStore = [&](const HostConfig&) -> HostResult<std::unique_ptr<Store>> {
      log.push_back("store");
      if (storeError) return *storeError;
      return std::unique_ptr<Store>(std::make_unique<MemoryStore>());
    };
    status = RunHost(platform);
    output = out.data;
    consumed = in.Consumed();
    if (auto unframed = testing::Unframe(out.data)) frames = *unframed;
  }
};

StartupRun started(std::vector<std::string> args, std::string input = "") {
  StartupRun run;
  run.args = std::move(args);
  run.input = std::move(input);
  run.Go();
  return run;
}

TEST(Startup, VersionAloneAnswersBeforeAnythingElse) {
  const StartupRun run = started({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, kVersionLine);
  EXPECT_EQ(run.log, (CallLog{"guard", "arguments"}));
}

TEST(Startup, ServesTheFirstArgumentAfterEveryStep) {
  // The status request is 30 bytes, so its frame is 34 with the length, and all 34 must be
  // consumed. The input then ends, which finishes the run with status 0. The caller is accepted in
  // spite of the extra second argument.
  const StartupRun run = started({kOrigin, "--parent-window=0"}, Frame(kStatus));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.frames, (std::vector<std::string>{kStatusResponse}));
  EXPECT_TRUE(InOrder(run.log, {"guard", "arguments", "folder", "config", "store"}));
  EXPECT_EQ(run.configPath, kFolder + "config.json");
  EXPECT_EQ(run.consumed, run.input.size());
}

// Firefox's start: the manifest's path, absolute by the platform's rule, and
// the add-on's ID.
TEST(Startup, ServesAFirefoxAddonWhenThePathIsAbsolute) {
  const StartupRun run = started({"/m/com.ostrel.native_host.json", kAddon}, Frame(kStatus));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.frames, (std::vector<std::string>{kStatusResponse}));
  EXPECT_TRUE(InOrder(run.log, {"guard", "arguments", "folder", "config", "store"}));
}

TEST(Startup, InstallLinuxWithOneArgumentGoesToThePlatform) {
  // Comparing the whole log below shows that the real folder is looked up before the install and
  // that config and store are not reached.
  const StartupRun run = started({"--install-linux", "abc"});
  EXPECT_EQ(run.status, 7);
  EXPECT_EQ(run.installArgument, "abc");
  EXPECT_EQ(run.log, (CallLog{"guard", "arguments", "folder", "install"}));
  EXPECT_TRUE(run.output.empty());
}

// A flag with another number of arguments, and no argument at all, are
// callers like any other: refused by the origin check once config.json is read.
TEST(Startup, FlagsWithOtherArgumentsAreOrigins) {
  const std::string refused = ErrorBody(kUnauthorizedCaller, kMsgUnauthorizedCaller);
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // The `x` after the origin matters: the plain origin in first place would be served, as the test
  // with a trailing argument shows. The add-on case uses the ID that the config allows, so the
  // relative path alone causes the refusal.
  const Case cases[] = {
      {"no argument", {}},
      {"version and more", {"--version", kOrigin}},
      {"install-linux alone", {"--install-linux"}},
      {"install-linux with two", {"--install-linux", "a", "b"}},
      {"version second", {kOrigin + "x", "--version"}},
      {"add-on, relative manifest path", {"com.ostrel.native_host.json", kAddon}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StartupRun run = started(c.args, Frame(kStatus));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.frames, (std::vector<std::string>{refused}));
    EXPECT_TRUE(InOrder(run.log, {"folder", "config"}));
    EXPECT_EQ(testing::CountCalls(run.log, "install"), 0u);
    EXPECT_EQ(testing::CountCalls(run.log, "store"), 0u);
    EXPECT_EQ(run.consumed, 0u);
  }
}

// Each failure before serving, and a fault in any step: one error frame,
// status 1, no later step, no request read.
TEST(Startup, EachFailureEndsWithItsFrame) {
  const std::string storeMessage = "The store is not there.";
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so the store case repeats its
    // text instead of using storeMessage; the two must stay equal.
    void (*fail)(StartupRun&);
    std::string frame;
    std::vector<std::string> notCalled;
  };
  const Case cases[] = {
      {"real folder",
       [](StartupRun& r) { r.folderFails = true; },
       ErrorBody(kStorageUnavailable, kMsgStorageUnavailable),
       {"install", "config", "store"}},
      {"config.json",
       [](StartupRun& r) { r.configError = problem(kInvalidConfig, kMsgConfigUnavailable); },
       ErrorBody(kInvalidConfig, kMsgConfigUnavailable),
       {"store"}},
      {"store",
       [](StartupRun& r) { r.storeError = problem(kStorageUnavailable, "The store is not there."); },
       ErrorBody(kStorageUnavailable, storeMessage),
       {}},
      {"fault", [](StartupRun& r) { r.throwInConfig = true; }, ErrorBody(kHostErrorCode, kMsgHostFault), {"store"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartupRun run;
    run.args = {kOrigin};
    run.input = Frame(kStatus);
    c.fail(run);
    run.Go();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.frames, (std::vector<std::string>{c.frame}));
    for (const std::string& step : c.notCalled) EXPECT_EQ(testing::CountCalls(run.log, step), 0u) << step;
    EXPECT_EQ(run.consumed, 0u);
  }
}

}  // namespace
}  // namespace ostrel

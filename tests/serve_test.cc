#include "internal/nativehost/serve.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "internal/nativehost/dispatch.h"
#include "internal/nativehost/framing.h"
#include "internal/nativehost/patterns.h"
#include "tests/memory_store.h"
#include "tests/test_support.h"

namespace ostrel {
namespace {

using testing::ErrorBody;
using testing::Frame;
using testing::MemoryReader;
using testing::MemoryStore;
using testing::MemoryWriter;

const std::string kOrigin = OriginForExtension(std::string(32, 'a'));
const HostConfig kConfig{{kOrigin}, "C:\\data"};

struct Connection {
  int status = -1;
  std::vector<std::string> frames;
  int factoryCalls = 0;
  int closes = 0;
  std::size_t consumed = 0;
};

// Runs one connection over in-memory streams with a MemoryStore.
Connection connect(const std::string& input, std::string_view origin = kOrigin,
                   std::optional<HostError> factoryError = std::nullopt, MemoryWriter writer = {}) {
  Connection c;
  StoreFactory factory = [&](const HostConfig&) -> HostResult<std::unique_ptr<Store>> {
    ++c.factoryCalls;
    if (factoryError) return *factoryError;
    auto store = std::make_unique<MemoryStore>();
    store->closesOut = &c.closes;
    return std::unique_ptr<Store>(std::move(store));
  };
  MemoryReader reader(input);
  c.status = Serve(reader, writer, kConfig, {Caller::Kind::kOrigin, std::string(origin)}, factory);
  c.consumed = reader.Consumed();
  // A failed write can leave a header without its body: such output has no frames.
  if (auto frames = testing::Unframe(writer.data)) c.frames = *frames;
  return c;
}

const std::string kStatus = R"({"op":"status","slot":"agent"})";
const std::string kStatusResponse = R"({"available":true,"backend":"memory","ok":true,"op":"status","present":false})";

TEST(Serve, ConnectionOutcomes) {
  struct Case {
    const char* name;
    std::string input;
    int status;
    std::vector<std::string> frames;
  };
  // clang-format off
  const Case cases[] = {
      {"input closed at once", "", 0, {}},
      {"two requests",         Frame(kStatus) + Frame(kStatus), 0, {kStatusResponse, kStatusResponse}},
      {"length zero",          Frame(kStatus) + std::string(4, '\0') + Frame(kStatus), 1,
                               {kStatusResponse, ErrorBody(kInvalidFrame, kMsgFrameLength)}},
      {"cut in the header",    Frame(kStatus) + std::string("\x01\x00", 2), 1,
                               {kStatusResponse, ErrorBody(kInvalidFrame, kMsgFrameIncomplete)}},
      {"cut in the body",      Frame(kStatus).substr(0, 10), 1, {ErrorBody(kInvalidFrame, kMsgFrameIncomplete)}},
      {"bad JSON goes on",     Frame("{") + Frame("null") + Frame(kStatus), 0,
                               {ErrorBody(kInvalidMessage, kMsgInvalidJson), ErrorBody(kInvalidMessage, kMsgNullRequest), kStatusResponse}},
      {"refused request",      Frame("{}") + Frame(kStatus), 0,
                               {ErrorBody(kInvalidMessage, "Use an agent slot or a profile-scoped agent slot."), kStatusResponse}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn = connect(c.input);
    EXPECT_EQ(conn.status, c.status);
    EXPECT_EQ(conn.frames, c.frames);
    EXPECT_EQ(conn.factoryCalls, 1);
    EXPECT_EQ(conn.closes, 1);
  }
}

TEST(Serve, LengthErrorReadsNothingMore) {
  const std::string input = std::string(4, '\0') + Frame(kStatus);
  Connection conn = connect(input);
  EXPECT_EQ(conn.consumed, 4u);
}

TEST(Serve, RefusedOriginOpensNoStoreAndReadsNothing) {
  for (std::string_view origin : {std::string_view(), std::string_view("--version"),
                                  std::string_view("chrome-extension://"
                                                   "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/")}) {
    SCOPED_TRACE(origin);
    Connection conn = connect(Frame(kStatus), origin);
    EXPECT_EQ(conn.status, 1);
    EXPECT_EQ(conn.frames,
              (std::vector<std::string>{
                  ErrorBody(kUnauthorizedCaller, "This browser extension is not approved for this native host.")}));
    EXPECT_EQ(conn.factoryCalls, 0);
    EXPECT_EQ(conn.consumed, 0u);
  }
}

TEST(Serve, FactoryFailureIsReportedAndNothingIsRead) {
  const HostError sid = problem(kStorageUnavailable, "Cannot identify the Windows account for protected storage.");
  Connection conn = connect(Frame(kStatus), kOrigin, sid);
  EXPECT_EQ(conn.status, 1);
  EXPECT_EQ(conn.frames, (std::vector<std::string>{ErrorBody(sid.Code(), sid.Message())}));
  EXPECT_EQ(conn.consumed, 0u);
  EXPECT_EQ(conn.closes, 0);
}

TEST(Serve, WriteFailureEndsTheConnection) {
  // Calls alternate header, body: 0 fails the first header, 1 its body, 2 the
  // second header.
  for (std::size_t failingCall : {0u, 1u, 2u}) {
    SCOPED_TRACE(failingCall);
    MemoryWriter writer;
    writer.failCall = failingCall;
    Connection conn = connect(Frame(kStatus) + Frame(kStatus) + Frame(kStatus), kOrigin, std::nullopt, writer);
    EXPECT_EQ(conn.status, 1);
    EXPECT_EQ(conn.closes, 1);
    EXPECT_EQ(conn.frames.size(), failingCall == 2 ? 1u : 0u);
  }
  // The error frame for a bad frame cannot be written either.
  MemoryWriter writer;
  writer.failCall = 0;
  Connection conn = connect(Frame("{"), kOrigin, std::nullopt, writer);
  EXPECT_EQ(conn.status, 1);
  EXPECT_EQ(conn.closes, 1);
}

// A store whose operations throw, standing for a fault deep below the loop.
class FaultingStore : public MemoryStore {
 public:
  HostResult<bool> Status(std::string_view) override { throw std::runtime_error("fault"); }
};

TEST(Serve, FaultPassingThroughClosesTheStoreOnce) {
  int closes = 0;
  StoreFactory factory = [&](const HostConfig&) -> HostResult<std::unique_ptr<Store>> {
    auto store = std::make_unique<FaultingStore>();
    store->closesOut = &closes;
    return std::unique_ptr<Store>(std::move(store));
  };
  MemoryReader reader(Frame(kStatus));
  MemoryWriter writer;
  EXPECT_THROW(Serve(reader, writer, kConfig, {Caller::Kind::kOrigin, kOrigin}, factory), std::runtime_error);
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(writer.data.empty());
}

}  // namespace
}  // namespace ostrel

// The real request loop (Serve, framing, the reader, Dispatch, the record
// rules) under an allocator that searches every block released while a
// connection is served for the test record's private key "d" (its text and
// its decoded bytes) and its token. Any piece of them of kWindow bytes in a
// released block is a buffer that was released without being zeroed.
//
// This program replaces the global operator new and delete, so it is built on
// its own, apart from the other tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "internal/nativehost/base64url.h"
#include "internal/nativehost/json_reader.h"
#include "internal/nativehost/json_writer.h"
#include "internal/nativehost/patterns.h"
#include "internal/nativehost/secret.h"
#include "internal/nativehost/serve.h"
#include "tests/replaced_allocator.h"
#include "tests/test_support.h"
#include "tests/typical_record.h"

// --- the scanning allocator ----------------------------------------------------------

namespace {

// The length of the pieces searched for: shorter than an inline JSON text
// (14 bytes) and a short member name (15), so those are seen too.
constexpr std::size_t kWindow = 12;
constexpr std::size_t kMaxNeedles = 3;
constexpr std::size_t kMaxNeedleBytes = 64;

struct Needle {
  char bytes[kMaxNeedleBytes];
  std::size_t size;
};

// Set while a connection is served; read by the release hook, so fixed
// storage only (the scan itself must not allocate).
struct ScanState {
  bool on = false;
  Needle needles[kMaxNeedles] = {};
  std::size_t needleCount = 0;
  std::size_t hits = 0;
  std::size_t firstHitBlockBytes = 0;
  std::size_t firstHitNeedle = 0;
};
ScanState scan;

bool holdsPiece(const char* block, std::size_t size, const Needle& needle) {
  const std::string_view haystack(block, size);
  for (std::size_t at = 0; at + kWindow <= needle.size; ++at) {
    if (haystack.find(std::string_view(needle.bytes + at, kWindow)) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

void OnAllocated(std::size_t) {}

// Looks at the block while the scan is on, then zeroes it in every case: a
// block is judged when it is released, and what a released block held must
// not reappear as the stale bytes of a later block (the test's own strings,
// released before the scan starts, would otherwise be found in whatever the
// host allocates over them and writes only in part).
void OnReleasing(const void* block, std::size_t bytes) {
  if (scan.on) {
    for (std::size_t i = 0; i < scan.needleCount; ++i) {
      if (holdsPiece(static_cast<const char*>(block), bytes, scan.needles[i])) {
        if (scan.hits++ == 0) {
          scan.firstHitBlockBytes = bytes;
          scan.firstHitNeedle = i;
        }
        break;
      }
    }
  }
  std::memset(const_cast<void*>(block), 0, bytes);
}

namespace ostrel {
namespace {

using testing::Frame;
using testing::MemoryReader;
using testing::MemoryWriter;

constexpr std::string_view kSlot = "agent";

std::string_view memberText(std::string_view record, std::string_view name) {
  const std::string key = "\"" + std::string(name) + "\":\"";
  const std::size_t start = record.find(key) + key.size();
  return record.substr(start, record.find('"', start) - start);
}

// The typical record with one member's text replaced.
std::string withMember(std::string_view name, std::string_view text) {
  std::string record(testing::kTypicalRecord);
  const std::string_view old = memberText(record, name);
  record.replace(static_cast<std::size_t>(old.data() - record.data()), old.size(), text);
  return record;
}

const std::string kD(memberText(testing::kTypicalRecord, "d"));
const std::string kToken(memberText(testing::kTypicalRecord, "token"));

// A store that keeps its records in secret containers (its own copies are not
// what is under test) and hands out copies of exactly their size.
class ScanStore final : public Store {
 public:
  enum class Mode { kPlain, kThrowOnSave, kThrowOnLoad, kAlterOnLoad };
  explicit ScanStore(Mode mode, std::string_view stored) : mode_(mode) {
    if (!stored.empty()) records_[std::string(kSlot)].assign(stored);
  }

  std::string Name() const override { return "scan"; }
  HostResult<bool> Status(std::string_view slot) override { return records_.count(std::string(slot)) > 0; }
  HostResult<std::optional<SecretString>> Load(std::string_view slot) override {
    if (mode_ == Mode::kThrowOnLoad) throw std::runtime_error("a fault while reading back");
    auto it = records_.find(std::string(slot));
    if (it == records_.end()) return std::optional<SecretString>();
    SecretString copy;
    copy.reserve(it->second.size() + 1);
    copy.append(it->second);
    if (mode_ == Mode::kAlterOnLoad) copy.push_back(' ');
    return std::optional<SecretString>(std::move(copy));
  }
  HostResult<void> Save(std::string_view slot, std::string_view record) override {
    if (mode_ == Mode::kThrowOnSave) throw std::runtime_error("a fault while saving");
    records_[std::string(slot)].assign(record);
    return {};
  }
  HostResult<void> Delete(std::string_view slot) override {
    records_.erase(std::string(slot));
    return {};
  }
  HostResult<void> Close() override { return {}; }

 private:
  Mode mode_;
  std::map<std::string, SecretString> records_;
};

std::string asJsonString(std::string_view text) { return SerializeJSON(JsonValue::String(text)); }
std::string saveRequest(std::string_view record) {
  return R"({"op":"save","slot":"agent","value":)" + asJsonString(record) + "}";
}
const std::string kLoad = R"({"op":"load","slot":"agent"})";

void setNeedles(const std::vector<std::string>& needles) {
  ASSERT_LE(needles.size(), kMaxNeedles);
  scan.needleCount = needles.size();
  for (std::size_t i = 0; i < needles.size(); ++i) {
    ASSERT_LE(needles[i].size(), kMaxNeedleBytes);
    std::memcpy(scan.needles[i].bytes, needles[i].data(), needles[i].size());
    scan.needles[i].size = needles[i].size();
  }
}

class ReleasedMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<SecretVector<uint8_t>> scalar = Base64UrlDecode(kD);
    ASSERT_TRUE(scalar.has_value());
    setNeedles({kD, kToken, std::string(scalar->begin(), scalar->end())});
  }
  void TearDown() override { scan.on = false; }

  // Serves `input` on one connection with the scan on; returns the hits.
  // Everything the test itself owns is made before the scan starts and
  // released after it ends.
  std::size_t Serve(const std::string& input, ScanStore::Mode mode = ScanStore::Mode::kPlain,
                    std::string_view stored = "") {
    const HostConfig config{{OriginForExtension(std::string(32, 'a'))}, "C:\\data"};
    MemoryReader reader(input);
    MemoryWriter writer;
    writer.data.reserve(input.size() * 2 + 4096);  // never regrown while scanning
    writer.calls.reserve(64);
    auto store = std::make_unique<ScanStore>(mode, stored);
    StoreFactory factory = [&](const HostConfig&) -> HostResult<std::unique_ptr<Store>> {
      return std::unique_ptr<Store>(std::move(store));
    };
    const ostrel::Caller caller{ostrel::Caller::Kind::kOrigin, config.AllowedOrigins[0]};

    scan.hits = 0;
    scan.on = true;
    try {
      (void)ostrel::Serve(reader, writer, config, caller, factory);
    } catch (const std::runtime_error&) {
      // The fault unwinds through Serve as it would towards the program's guard.
    }
    scan.on = false;
    response_ = writer.data;
    return scan.hits;
  }

  std::string response_;
};

// The scan itself sees a released copy of a needle.
TEST_F(ReleasedMemory, ScanSeesAReleasedCopy) {
  scan.hits = 0;
  scan.on = true;
  {
    std::unique_ptr<char[]> copy(new char[kToken.size()]);
    std::memcpy(copy.get(), kToken.data(), kToken.size());
    __asm__ __volatile__("" : : "r"(copy.get()) : "memory");
  }
  scan.on = false;
  EXPECT_EQ(scan.hits, 1u);
}

TEST_F(ReleasedMemory, NothingOfTheRecordIsLeftInReleasedBlocks) {
  using Mode = ScanStore::Mode;
  const std::string record(testing::kTypicalRecord);
  const std::string refused = withMember("serverUrl", "http://agent.example.com/v1");
  const std::string tokenHost = withMember("serverUrl", "https://" + kToken + ".example.com/v1");
  const std::string save = saveRequest(record);
  const std::string saveCut = save.substr(0, save.size() - 1);
  const std::string loadWithRecord = R"({"op":"load","slot":"agent","value":)" + asJsonString(record) + "}";
  // The record is an escaped string, and a shorter escaped string follows it
  // through the reader's scratch text.
  const std::string shorterAfter = R"({"slot":"agent","value":)" + asJsonString(record) + R"(,"op":"sa\u0076e"})";
  const std::string tokenNames = "{\"" + kToken + "\":1,\"" + kToken.substr(0, 15) + "\":2,\"" + kToken.substr(11) +
                                 "\":3,\"op\":\"load\",\"slot\":\"agent\"}";
  const std::string tokenPieces = "{\"op\":\"load\",\"slot\":\"agent\",\"value\":[\"" + kToken.substr(0, 14) + "\",\"" +
                                  kToken.substr(12) + "\",1,2,3";
  struct Case {
    const char* name;
    std::string input;
    Mode mode;
    std::string stored;
    std::string_view expect;  // a text the responses hold
  };
  // clang-format off
  const Case cases[] = {
      {"save then load",                Frame(save) + Frame(kLoad),              Mode::kPlain,       "",      "\"value\":"},
      {"record refused on save",        Frame(saveRequest(refused)),             Mode::kPlain,       "",      "HTTPS"},
      {"token in the service address",  Frame(saveRequest(tokenHost)) + Frame(kLoad),
                                                                                 Mode::kPlain,       "",      "\"value\":"},
      {"stored record refused on load", Frame(kLoad),                            Mode::kPlain,       refused, "HTTPS"},
      {"read-back differs",             Frame(save),                             Mode::kAlterOnLoad, "",      "after saving"},
      {"body not strict JSON",          Frame(saveCut),                          Mode::kPlain,       "",      "valid UTF-8"},
      {"member repeated after it",      Frame(saveCut + ",\"value\":1}"),        Mode::kPlain,       "",      "Duplicate"},
      {"shorter escape after the record", Frame(shorterAfter) + Frame(kLoad),    Mode::kPlain,       "",      "\"value\":"},
      {"record given to load",          Frame(loadWithRecord),                   Mode::kPlain,       "",      "Only the save"},
      {"record as the whole body",      Frame(asJsonString(record)),             Mode::kPlain,       "",      "operation"},
      {"token in member names",         Frame(tokenNames),                       Mode::kPlain,       "",      "Unexpected"},
      {"token pieces, body cut",        Frame(tokenPieces),                      Mode::kPlain,       "",      "valid UTF-8"},
      {"frame cut inside the record",   Frame(save).substr(0, save.size() - 40), Mode::kPlain,       "",      "incomplete"},
      {"fault while saving",            Frame(save),                             Mode::kThrowOnSave, "",      ""},
      {"fault while reading back",      Frame(save),                             Mode::kThrowOnLoad, "",      ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t hits = Serve(c.input, c.mode, c.stored);
    EXPECT_EQ(hits, 0u) << "first hit: a released block of " << scan.firstHitBlockBytes << " bytes held a piece of "
                        << (scan.firstHitNeedle == 0   ? "d"
                            : scan.firstHitNeedle == 1 ? "the token"
                                                       : "d's bytes");
    EXPECT_NE(response_.find(c.expect), std::string::npos) << response_;
  }
}

// Trees built in code own their blocks: a deep copy of a read tree (texts
// and item blocks, short texts held in place inside the items) and a tree
// grown member by member release nothing unzeroed either.
TEST_F(ReleasedMemory, OwnedTreesLeaveNothing) {
  const std::string text = "{\"record\":" + asJsonString(testing::kTypicalRecord) + ",\"pieces\":[\"" +
                           kToken.substr(0, 14) + "\",\"" + kToken.substr(12) + "\"]}";
  scan.hits = 0;
  scan.on = true;
  {
    HostResult<JsonValue> read = StrictJSON(text);
    ASSERT_TRUE(read.ok());
    const JsonValue copy = read.value();
    JsonValue grown = JsonValue::Object();
    for (const JsonValue::Member& m : copy.Members()) grown.Set(m.name, m.value);
    grown.Set(kToken, JsonValue::String(kD));
  }
  scan.on = false;
  EXPECT_EQ(scan.hits, 0u) << "first hit: a released block of " << scan.firstHitBlockBytes << " bytes";
}

}  // namespace
}  // namespace ostrel

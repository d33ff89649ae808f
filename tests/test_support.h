// Small helpers shared by the tests: the source tree and the public vectors
// in it, hex, in-memory byte streams, error bodies, orderings over a log of
// recorded calls, and a log of what `wipe` was given.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/nativehost/secret.h"

#include "internal/nativehost/byte_stream.h"
#include "internal/nativehost/host_error.h"
#include "internal/nativehost/json_value.h"
#include "internal/nativehost/secret.h"

namespace ostrel::testing {

// --- files -------------------------------------------------------------------------

// The source tree (fixtures in tests/, corpora in fuzz/).
std::string SourceDir();
// The public conformance vectors, tests/vectors in the source tree.
std::string VectorsDir();
// A whole file, or std::nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);
// Names of the regular files in a directory, sorted.
std::vector<std::string> ListFiles(const std::string& dir);

// A file of the vectors by its path below VectorsDir(); a test failure and
// empty text when it cannot be read.
std::string ReadVectorFile(std::string_view relative);
// The records of a NIST CAVP .rsp vector file: "key = value" lines, records
// separated by blank, comment ("#") or section ("[P-256]") lines.
using CavpRecord = std::map<std::string, std::string>;
std::vector<CavpRecord> ReadCavpRecords(std::string_view relative);

// --- bytes -------------------------------------------------------------------------

// Hex digits (either case, even count) as bytes; a test failure on anything else.
std::vector<uint8_t> FromHex(std::string_view hex);
// Bytes as lower-case hex digits.
std::string Hex(std::span<const uint8_t> bytes);

// Bytes copied into a heap buffer of exactly their size, so AddressSanitizer
// reports a read one past the end.
class ExactBuffer {
 public:
  explicit ExactBuffer(std::string_view bytes);
  std::span<const uint8_t> Span() const { return {data_.get(), size_}; }
  std::string_view View() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  std::size_t size_;
};

// A loaded record's text as a plain string, or `none` when there is none.
inline std::string TextOr(const std::optional<SecretString>& text, std::string_view none) {
  return std::string(text ? std::string_view(*text) : none);
}

// Secret bytes as a plain vector, to compare with expected bytes.
inline std::vector<uint8_t> Plain(const SecretVector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// StrictJSON over an exact copy of `text` (see ExactBuffer).
HostResult<JsonValue> ReadJsonExact(std::string_view text);

// --- streams and frames ------------------------------------------------------------

// A reader over fixed bytes. `chunk` limits each read (to exercise partial
// reads); `failAt` makes the read that would pass that offset fail.
class MemoryReader : public ByteReader {
 public:
  explicit MemoryReader(std::string bytes, std::size_t chunk = SIZE_MAX, std::size_t failAt = SIZE_MAX)
      : bytes_(std::move(bytes)), chunk_(chunk), failAt_(failAt) {}
  Result<std::size_t, Error> Read(std::span<uint8_t> buffer) override;
  std::size_t Consumed() const { return pos_; }
  std::size_t Reads() const { return reads_; }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
  std::size_t chunk_;
  std::size_t failAt_;
  std::size_t reads_ = 0;
};

// A writer that records the size of each call. `failCall` makes that call
// (0-based) fail; `shortCall` makes it take one byte fewer.
class MemoryWriter : public ByteWriter {
 public:
  Result<std::size_t, Error> Write(std::span<const uint8_t> bytes) override;
  std::string data;
  std::vector<std::size_t> calls;
  std::optional<std::size_t> failCall;
  std::optional<std::size_t> shortCall;
};

// Builds a frame: 4-byte little-endian length and the body.
std::string Frame(std::string_view body);
// Splits written bytes into frame bodies; returns std::nullopt if malformed.
std::optional<std::vector<std::string>> Unframe(std::string_view bytes);

// The serialised error response for a HostError made of `code` and `message`.
std::string ErrorBody(std::string_view code, std::string_view message);

// --- orderings over recorded calls ---------------------------------------------------
//
// Fakes record one name per call; tests assert the orderings that matter
// ("restricted before written", "closed, then deleted", "nothing after the
// failing step") rather than the whole log, so a harmless reordering passes
// and a harmful one fails.
using CallLog = std::vector<std::string>;

// How many times `call` was recorded.
std::size_t CountCalls(const CallLog& log, std::string_view call);
// Each call was made, and each one's first call came before the next one's
// first call: {"WriteFile", "FlushFileBuffers"} means no flush before a write.
::testing::AssertionResult InOrder(const CallLog& log, std::initializer_list<std::string_view> calls);
// `step` was made, and every call after its last occurrence is one of
// `allowed` (an empty list: nothing after it).
::testing::AssertionResult OnlyAfter(const CallLog& log, std::string_view step,
                                     std::initializer_list<std::string_view> allowed);

// --- wiped buffers -------------------------------------------------------------------

// While it lives, keeps a copy of every buffer `wipe` is given, taken just
// before the bytes are zeroed. One at a time.
class WipeLog {
 public:
  WipeLog();
  ~WipeLog();
  WipeLog(const WipeLog&) = delete;
  WipeLog& operator=(const WipeLog&) = delete;

  // How many wiped buffers held exactly `bytes`, alone or followed by what
  // else a secret string's buffer holds (its terminating zero, room to grow).
  std::size_t Count(std::string_view bytes) const;
  std::size_t Count(std::span<const uint8_t> bytes) const;

 private:
  static void Observe(const void* data, std::size_t size);
  std::vector<std::string> buffers_;
};

}  // namespace ostrel::testing

// Small helpers shared by the tests: file access to the public vectors and
// in-memory byte streams.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/nativehost/byte_stream.h"
#include "internal/nativehost/host_error.h"

namespace ostrel::testing {

// The source tree (fixtures in tests/, corpora in fuzz/).
std::string SourceDir();
// The public conformance vectors, tests/vectors in the source tree.
std::string VectorsDir();
// A whole file, or std::nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);
// Names of the regular files in a directory, sorted.
std::vector<std::string> ListFiles(const std::string& dir);

// Bytes copied into a heap buffer of exactly their size, so AddressSanitizer
// reports a read one past the end.
class ExactBuffer {
 public:
  explicit ExactBuffer(std::string_view bytes);
  std::span<const uint8_t> span() const { return {data_.get(), size_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  std::size_t size_;
};

// A reader over fixed bytes. `chunk` limits each read (to exercise partial
// reads); `fail_at` makes the read that would pass that offset fail.
class MemoryReader : public ByteReader {
 public:
  explicit MemoryReader(std::string bytes, std::size_t chunk = SIZE_MAX,
                        std::size_t fail_at = SIZE_MAX)
      : bytes_(std::move(bytes)), chunk_(chunk), fail_at_(fail_at) {}
  Result<std::size_t, Error> Read(std::span<uint8_t> buffer) override;
  std::size_t consumed() const { return pos_; }
  std::size_t reads() const { return reads_; }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
  std::size_t chunk_;
  std::size_t fail_at_;
  std::size_t reads_ = 0;
};

// A writer that records each call. `accept` limits how many bytes the nth
// call takes; `fail_call` makes that call (0-based) fail.
class MemoryWriter : public ByteWriter {
 public:
  Result<std::size_t, Error> Write(std::span<const uint8_t> bytes) override;
  std::string data;
  std::vector<std::size_t> calls;
  std::optional<std::size_t> fail_call;
  std::optional<std::size_t> short_call;  // that call takes one byte fewer
};

// Builds a frame: 4-byte little-endian length and the body.
std::string Frame(std::string_view body);
// Splits written bytes into frame bodies; returns std::nullopt if malformed.
std::optional<std::vector<std::string>> Unframe(std::string_view bytes);

}  // namespace ostrel::testing

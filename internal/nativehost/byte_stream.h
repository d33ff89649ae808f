// The byte-stream interfaces that framing reads from and writes to. The
// program implements them over the raw Windows standard handles; tests
// implement them in memory. Neither side buffers or reads ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "internal/nativehost/host_error.h"

namespace ostrel {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to buffer.size() bytes (buffer is never empty). Returns the
  // number read; 0 means the stream has ended. A failure is an Error.
  virtual Result<std::size_t, Error> Read(std::span<uint8_t> buffer) = 0;
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // Writes the bytes in one call. Returns the number the stream took, which
  // may be fewer than given; a failure is an Error.
  virtual Result<std::size_t, Error> Write(std::span<const uint8_t> bytes) = 0;
};

}  // namespace ostrel

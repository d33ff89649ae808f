// ByteReader and ByteWriter over raw Windows handles, for the program's
// standard input and output.
//
// Deliberate choices:
//  - bytes go straight through ReadFile and WriteFile: no CRT stream, no text
//    mode, no buffering and no read-ahead, so a frame reader consumes exactly
//    the bytes it asks for and a written frame leaves the process at once;
//  - end of input is a read that returns 0 bytes, or one that fails with
//    ERROR_HANDLE_EOF (38) or ERROR_BROKEN_PIPE (109, the browser closed its end
//    of a pipe); both give Read() == 0, never an error;
//  - every other failure, a missing standard handle included, is an Error that
//    is not a HostError.
// The handles belong to the process; these objects never close them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "internal/nativehost/byte_stream.h"

namespace ostrel {

class HandleReader final : public ByteReader {
 public:
  // `handle` is a Windows HANDLE; null or INVALID_HANDLE_VALUE fails on read.
  explicit HandleReader(void* handle) : handle_(handle) {}
  static HandleReader StandardInput();
  Result<std::size_t, Error> Read(std::span<uint8_t> buffer) override;

 private:
  void* handle_;
};

class HandleWriter final : public ByteWriter {
 public:
  explicit HandleWriter(void* handle) : handle_(handle) {}
  static HandleWriter StandardOutput();
  static HandleWriter StandardError();
  // One WriteFile call; returns what it took (a short count is not an error here).
  Result<std::size_t, Error> Write(std::span<const uint8_t> bytes) override;

 private:
  void* handle_;
};

}  // namespace ostrel

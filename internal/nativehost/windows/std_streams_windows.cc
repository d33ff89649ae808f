/*
 * Connects the process's standard handles to the ByteReader and ByteWriter interfaces. The free
 * functions build one object each on the first call and return the same one afterwards, so a later
 * SetStdHandle goes unnoticed. A Read or Write checks the stored handle and then makes a single
 * system call, so callers must loop to fill or send a whole span.
 */
#include "internal/nativehost/windows/std_streams_windows.h"

#include <windows.h>

#include <algorithm>

#include "internal/nativehost/platform.h"
#include "internal/nativehost/windows/scoped_windows.h"

namespace ostrel {
namespace {

// One ReadFile or WriteFile call moves at most this many bytes (its count is a
// 32-bit DWORD).
constexpr std::size_t kMaxTransferBytes = 1u << 30;

}  // namespace

HandleReader HandleReader::StandardInput() { return HandleReader(GetStdHandle(STD_INPUT_HANDLE)); }
HandleWriter HandleWriter::StandardOutput() { return HandleWriter(GetStdHandle(STD_OUTPUT_HANDLE)); }
HandleWriter HandleWriter::StandardError() { return HandleWriter(GetStdHandle(STD_ERROR_HANDLE)); }

ByteReader& StandardInput() {
  static HandleReader in = HandleReader::StandardInput();
  return in;
}

ByteWriter& StandardOutput() {
  static HandleWriter out = HandleWriter::StandardOutput();
  return out;
}

ByteWriter& StandardError() {
  static HandleWriter err = HandleWriter::StandardError();
  return err;
}

Result<std::size_t, Error> HandleReader::Read(std::span<uint8_t> buffer) {
  if (!IsValidHandle(handle_)) return Error::Other("standard input is not available");
  // Clamped before the cast: a 4 GiB span would otherwise become a DWORD of 0, and the resulting
  // count of 0 would look like end of input.
  const auto want = static_cast<DWORD>(std::min(buffer.size(), kMaxTransferBytes));
  DWORD got = 0;
  if (!ReadFile(handle_, buffer.data(), want, &got, nullptr)) {
    const DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return std::size_t{0};
    return Error::Other("ReadFile failed");
  }
  return static_cast<std::size_t>(got);
}

Result<std::size_t, Error> HandleWriter::Write(std::span<const uint8_t> bytes) {
  if (!IsValidHandle(handle_)) return Error::Other("the output handle is not available");
  // A span above the limit is taken only in part; the caller sends the rest, starting at the
  // returned count.
  const auto want = static_cast<DWORD>(std::min(bytes.size(), kMaxTransferBytes));
  DWORD put = 0;
  if (!WriteFile(handle_, bytes.data(), want, &put, nullptr)) return Error::Other("WriteFile failed");
  return static_cast<std::size_t>(put);
}

}  // namespace ostrel

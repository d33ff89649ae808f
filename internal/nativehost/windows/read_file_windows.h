// File pieces the record store, the configuration and the installer share:
// what counts as absent, and reading a whole small file through the function
// seam.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "internal/nativehost/windows/win_api_windows.h"

namespace ostrel {

// Whether a failed lookup means that nothing is there: the file, a folder on
// its path, or the network path is missing.
inline bool IsAbsentError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_NETPATH;
}

// Reads from `file` until its end or until `buffer` is full, whichever comes
// first. Returns the number of bytes read, or std::nullopt when a read fails.
// A caller that must tell "exactly full" from "too long" passes a buffer one
// byte longer than it accepts.
inline std::optional<std::size_t> ReadUpTo(HANDLE file, std::span<uint8_t> buffer) {
  std::size_t total = 0;
  while (total < buffer.size()) {
    DWORD got = 0;
    // One call reads at most what a DWORD counts.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - total, MAXDWORD));
    if (!LiveWindowsApi().ReadFile(file, buffer.data() + total, wanted, &got, nullptr)) {
      return std::nullopt;
    }
    if (got == 0) break;
    total += got;
  }
  return total;
}

}  // namespace ostrel

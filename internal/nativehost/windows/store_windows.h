// The record store on Windows (windowsStore, NewStore): one DPAPI-sealed file
// per slot, on top of the account identity and access lists
// (security_windows.h) and DPAPI sealing (dpapi_windows.h).
//
// Deliberate choices:
// - One file per slot, "<slot>.dpapi", holding exactly the bytes DPAPI
//   returns: no header, length or version of the store's own. A record file
//   of more than kMaxRecordFileBytes is refused without unsealing.
// - Every save writes a uniquely named temporary file (".agent-" and a random
//   unsigned 32-bit number), restricts, writes, flushes and closes it, then
//   renames it over the record file, so a record file always holds one whole
//   sealed record and concurrent processes need no lock.
// - The store works in one directory, the configured one in its stable form
//   (StableDirectoryPath): the link check, its creation and access list, the
//   temporary files and the record files all name it the same way, however
//   "storage_dir" is written. The configured text itself stays as it is.
// - The storage directory and the record file must not be links or reparse
//   points (final element only).
// - The storage directory's access list is reset on every save; record files
//   get a protected, non-inheritable list. Both admit only the user and SYSTEM.
// - Record bytes are zeroed on every way out: the plaintext copy and the
//   sealed bytes in Save, the unsealed (and the sealed) bytes in Load, and the
//   buffer Windows returns from DPAPI before it is released.
// - Messages never carry a path or a Windows error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/nativehost/host_config.h"
#include "internal/nativehost/host_error.h"
#include "internal/nativehost/store.h"
#include "internal/nativehost/windows/dpapi_windows.h"
#include "internal/nativehost/windows/messages_windows.h"
#include "internal/nativehost/windows/record_files.h"
#include "internal/nativehost/windows/security_windows.h"

namespace ostrel {

// The largest record file accepted on load: a record of 65536 bytes, sealed,
// stays well below it.
inline constexpr std::size_t kMaxRecordFileBytes = 73728;
// Temporary file names tried before a save gives up.
inline constexpr int kMaxTemporaryNameAttempts = 10000;

inline constexpr std::string_view kWindowsStoreName = "windows-dpapi";

// The store's messages (messages_windows.h) have the code "STORAGE_UNAVAILABLE";
// those of dpapi_windows.h and security_windows.h pass through unchanged.

// --- the record store -------------------------------------------------------------

// The slot's file name joined under the directory's stable form
// (StableDirectoryPath): cleaned lexically, the volume prefix kept.
std::string RecordFilePath(std::string_view directory, std::string_view slot);

class windowsStore final : public Store {
 public:
  // `directory` exactly as configured; `sid` as currentSID returned it.
  // Touches no file.
  windowsStore(std::string directory, std::string sid);

  std::string Name() const override;
  HostResult<bool> Status(std::string_view slot) override;
  HostResult<std::optional<SecretString>> Load(std::string_view slot) override;
  HostResult<void> Save(std::string_view slot, std::string_view record) override;
  HostResult<void> Delete(std::string_view slot) override;
  // Always succeeds: the store holds no handle or buffer between
  // operations, so the end of a connection has nothing to release.
  HostResult<void> Close() override;

  // The slot's record file path after the slot and link checks: the
  // working directory, then the record file.
  HostResult<std::string> path(std::string_view slot) const;

 private:
  const std::string directory_;  // as configured
  const std::string working_;    // StableDirectoryPath(directory_): what every operation uses
  const std::string sid_;
};

// NewStore (platform.h), the StoreFactory of the program, resolves the
// current user's SID and keeps config.StorageDir unaltered. Touches no file.

}  // namespace ostrel

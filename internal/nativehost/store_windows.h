// Protected storage on Windows: the record store (windowsStore, NewStore),
// the account identity and access lists (currentSID, windowsNoReparse,
// restrictDACL), and DPAPI sealing (dpapi).
//
// Deliberate choices:
// - One file per slot, "<slot>.dpapi", holding exactly the bytes DPAPI
//   returns: no header, length or version of the store's own. A record file
//   of more than kMaxRecordFileBytes is refused without unsealing.
// - Every save writes a uniquely named temporary file (".agent-" and a random
//   unsigned 32-bit number), restricts, writes, flushes and closes it, then
//   renames it over the record file, so a record file always holds one whole
//   sealed record and concurrent processes need no lock.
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

#include "internal/nativehost/config.h"
#include "internal/nativehost/host_error.h"
#include "internal/nativehost/store.h"

namespace ostrel {

// --- limits --------------------------------------------------------------------

// The largest record file accepted on load, and the largest DPAPI output
// accepted: a record of 65536 bytes, sealed, stays well below it.
inline constexpr std::size_t kMaxRecordFileBytes = 73728;
inline constexpr std::size_t kMaxDpapiOutputBytes = 73728;
// Temporary file names tried before a save gives up.
inline constexpr int kMaxTemporaryNameAttempts = 10000;
// Bounds (inclusive) of the TokenUser size a token may report, in bytes: at
// least the SID pointer, at most what a real TOKEN_USER could need.
inline constexpr std::uint32_t kMinTokenUserBytes = 8;
inline constexpr std::uint32_t kMaxTokenUserBytes = 65536;
// The SID string's terminating zero must be among its first this many units.
inline constexpr std::size_t kMaxSidStringUnits = 256;

// The label passed to DPAPI as its optional entropy in both directions: a
// record sealed under one label opens only under the same label. Changing it
// makes every existing record file unreadable.
inline constexpr std::string_view kDpapiLabel = "Ostrel native host: agent connection record v1.";
static_assert(kDpapiLabel.size() == 47);

inline constexpr std::string_view kRecordFileSuffix = ".dpapi";
inline constexpr std::string_view kTemporaryFilePrefix = ".agent-";
inline constexpr std::string_view kWindowsStoreName = "windows-dpapi";

// --- messages (code "STORAGE_UNAVAILABLE") ----------------------------------------

inline constexpr std::string_view kMsgCannotInspectConnection = "Cannot inspect the protected agent connection.";
inline constexpr std::string_view kMsgCannotOpenRecord = "Cannot open the protected agent record.";
inline constexpr std::string_view kMsgRecordInvalid = "The protected agent record is invalid.";
inline constexpr std::string_view kMsgCannotCreateStorage = "Cannot create protected storage.";
inline constexpr std::string_view kMsgCannotCreateRecord = "Cannot create the protected agent record.";
inline constexpr std::string_view kMsgCannotSaveRecord = "Cannot save the protected agent record.";
inline constexpr std::string_view kMsgCannotFlushRecord = "Cannot flush the protected agent record.";
inline constexpr std::string_view kMsgCannotFinishRecord = "Cannot finish the protected agent record.";
inline constexpr std::string_view kMsgCannotReplaceRecord = "Cannot replace the protected agent record.";
inline constexpr std::string_view kMsgCannotRemoveRecord = "Cannot remove the protected agent record.";
inline constexpr std::string_view kMsgCannotIdentifyAccount =
    "Cannot identify the Windows account for protected storage.";
inline constexpr std::string_view kMsgAccountIdInvalid = "The Windows account identifier is invalid.";
inline constexpr std::string_view kMsgInvalidStoragePath = "Protected storage has an invalid path.";
inline constexpr std::string_view kMsgCannotInspectStorage = "Cannot inspect protected storage.";
inline constexpr std::string_view kMsgStorageLink = "Protected storage cannot use a link or reparse point.";
inline constexpr std::string_view kMsgCannotBuildPermissions = "Cannot build protected storage permissions.";
inline constexpr std::string_view kMsgCannotRestrictPermissions = "Cannot restrict protected storage permissions.";
inline constexpr std::string_view kMsgDpapiFailed = "Windows could not protect or open the agent connection.";

// --- account identity and access lists ------------------------------------------

// The string form ("S-1-5-...") of the SID of the user the process runs as.
HostResult<std::string> currentSID();

// No error when the path's final element is absent (or its parent is) or is
// not a link or reparse point. Links above the final element are followed.
Result<void, HostError> windowsNoReparse(std::string_view path);

// Whether the entries of an access list pass on to what is created inside.
enum class Inheritance {
  kNone,              // a record file: its own list only
  kFilesAndFolders,   // the storage directory: "OICI" on both entries
};

// The access list text: the user and SYSTEM with full access, protected from
// inheritance from the parent.
std::string AccessListText(std::string_view sid, Inheritance inheritance);

// Replaces the access list of the file or directory at `path` by
// AccessListText(sid, inheritance); the owner, group and audit list stay.
Result<void, HostError> restrictDACL(std::string_view path, std::string_view sid, Inheritance inheritance);

// --- sealing ----------------------------------------------------------------------

enum class DpapiMode { kSeal, kUnseal };

// Seals or unseals `input` for the current user with kDpapiLabel. Returns a
// new buffer owned by the caller; `input` is not changed. An empty input is
// refused without calling Windows.
HostResult<std::vector<uint8_t>> dpapi(std::span<const uint8_t> input, DpapiMode mode);

// --- the record store -------------------------------------------------------------

// The directory joined with the slot's file name, cleaned lexically
// (CleanWindowsPath): the volume prefix is kept.
std::string RecordFilePath(std::string_view directory, std::string_view slot);

class windowsStore final : public Store {
 public:
  // `directory` exactly as configured; `sid` as currentSID returned it.
  windowsStore(std::string directory, std::string sid);

  std::string Name() const override;
  HostResult<bool> Status(std::string_view slot) override;
  HostResult<std::optional<std::string>> Load(std::string_view slot) override;
  Result<void, HostError> Save(std::string_view slot, std::string_view record) override;
  Result<void, HostError> Delete(std::string_view slot) override;
  Result<void, HostError> Close() override;

  // The slot's record file path after the slot and link checks.
  HostResult<std::string> path(std::string_view slot) const;

 private:
  const std::string directory_;
  const std::string sid_;
};

// The StoreFactory of the program: resolves the current user's SID and keeps
// config.StorageDir unaltered. Touches no file.
HostResult<std::unique_ptr<Store>> NewStore(const HostConfig& config);

}  // namespace ostrel

// Replacing a file whole: the one way the record store and the installer
// write a file. The bytes go to a new temporary file beside the target, are
// flushed, the file is closed, and it is renamed over the target; a scoped
// guard deletes the temporary file on every way out that does not end in the
// rename. A process killed at any point leaves the old file or the new one,
// never a mix; at worst a temporary file, whose name tells its owner.
//
// Deliberate choices:
//  - the temporary file is created exclusively (CREATE_NEW, no sharing), so
//    nothing that is already there is ever written or deleted; a name that is
//    taken is followed by the caller's next name, up to its number of tries;
//  - the bytes go out in pieces a DWORD can count; a piece written short is a
//    failure, not retried: a synchronous write to a disk file writes all it
//    is given or fails;
//  - the rename is MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH. The
//    temporary file is in the target's folder, so the rename never becomes a
//    copy; write-through makes MoveFileExW return only once the rename is on
//    the disk, so a replacement reported done (a save answered with success,
//    an install that goes on to register the manifest) also survives a power
//    cut, not only a kill. The data is flushed before, so the rename never
//    names bytes that are not on the disk;
//  - every call goes through the function seam (win_api_windows.h); the
//    callers' messages come from the failed step and Windows' error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "internal/nativehost/result.h"
#include "internal/nativehost/windows/win_api_windows.h"

namespace ostrel {

// The flags of the rename over the target (see above).
inline constexpr DWORD kReplaceFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

// The step a replacement stopped at.
enum class ReplaceStep : uint8_t {
  kNoFreeName,  // every name tried was taken
  kCreate,      // the temporary file could not be created
  kPrepare,     // the caller's step before the first byte refused
  kWrite,
  kFlush,
  kClose,
  kRename,
};

struct ReplaceFailure {
  ReplaceStep step;
  DWORD error;  // GetLastError of the failed call; 0 for kPrepare
};

// What differs between the callers.
struct ReplaceOptions {
  // The full path (UTF-8) of the next temporary file to try, in the target's
  // folder; called once per try.
  std::function<std::string()> temporaryName;
  // How many names are tried before kNoFreeName.
  int nameAttempts = 1;
  // Runs on the new, empty temporary file (by its path) before the first
  // byte is written; false stops the replacement with kPrepare. May be empty.
  std::function<bool(const std::string& temporary)> beforeWrite;
  // Runs when the rename is refused, with Windows' error; true when it made
  // room for one more rename (the installer moves a running program aside).
  // May be empty.
  std::function<bool(DWORD error)> renameRefused;
};

// Replaces the file at `target` (UTF-8) with `bytes` through a temporary
// file. On failure the target is as it was and the temporary file is gone.
[[nodiscard]] Result<void, ReplaceFailure> ReplaceFile(const std::string& target, std::span<const uint8_t> bytes,
                                                       const ReplaceOptions& options);

}  // namespace ostrel

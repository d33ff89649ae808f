// The installer's file work, through the host's function seam
// (win_api_windows.h) so tests see every write, rename and deletion, with
// UTF-8 paths.
//
// Deliberate choices:
//  - a file is never written in place: it is replaced whole as the record
//    store replaces a record (ReplaceFile, replace_file_windows.h), through a
//    temporary file "<name>.tmp-<pid>-<n>" beside it. A killed installer
//    leaves the old file or the new one, never a mix; at worst such a
//    temporary file, which the next run sweeps away;
//  - a running program cannot be overwritten or deleted, but it can be
//    renamed: when the rename over it is refused, the old one is moved aside
//    to "<name>.old-<pid>-<n>" (swept later, once it has ended) and the new
//    one takes its place;
//  - a copied program is read back and compared with its source;
//  - removing the records folder removes only what the host writes there
//    (record files "<slot>.dpapi" and temporary files ".agent-<digits>"), and
//    the folder itself only when nothing else is left; other files keep the
//    folder, and are named, but the removal succeeds. A folder that is a
//    link or junction is never entered.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/command.h"
#include "internal/installer/ownership.h"
#include "internal/installer/paths.h"

namespace ostrel {

// Large enough for any build of either program; a bigger file is not ours.
inline constexpr std::size_t kMaxProgramBytes = 64u << 20;
// A manifest is a few hundred bytes; anything much larger is not ours.
inline constexpr std::size_t kMaxManifestBytes = 65536;

// What is at `path`. kLink for any reparse point; kUnknown when the lookup
// failed for another reason than absence.
EntryKind InspectPath(const std::string& path);

// `path` made absolute and lexically clean (GetFullPathNameW).
InstallResult<std::string> FullPath(const std::string& path);

// Whether both paths name one file: by volume and file index when both
// exist, else by their full paths compared as Windows compares names (full
// Unicode, case-insensitive, "\\?\" and '/' resolved).
bool SameFilePath(const std::string& a, const std::string& b);

// Whether `inner` is `outer` or lies below it, by full paths compared as
// Windows compares names (FolderWithin, paths.h).
bool IsWithinFolder(const std::string& inner, const std::string& outer);

// SameFilePath for the record's folder lists (SameFolderTest).
bool SameFolderAsWindows(std::string_view a, std::string_view b);

enum class DriveKind : uint8_t { kMissing, kNetwork, kLocal };

// The kind of the drive of `path` ("X:"), as GetDriveTypeW tells it for
// "X:\": a network drive (DRIVE_REMOTE) is no place for the host, whose
// files and records must be there whenever the browser starts it.
DriveKind DriveOf(const std::string& path);
// What follows a folder's name when its drive is refused (" is on a network
// drive; ..."); nullptr for kLocal. One text for install and status.
const char* DriveRefusal(DriveKind kind);

// Whether this account can create a file in the existing folder `dir`: a
// file of a name no other program uses is created there and deleted as its
// handle closes (FILE_FLAG_DELETE_ON_CLOSE), so nothing is left even when the
// run is killed. ERROR_SUCCESS, or Windows' error for the refusal.
DWORD ProbeWritable(const std::string& dir);

// Creates `dir` and its missing parents; an existing folder is fine. The
// folders it created, outermost first, go to `created`.
Result<void, InstallError> CreateFolders(const std::string& dir, std::vector<std::string>* created = nullptr);

// The whole file, refused when larger than `limit` bytes.
InstallResult<std::vector<uint8_t>> ReadWholeFile(const std::string& path, std::size_t limit);

// Writes `bytes` to `path` through a flushed temporary file and a rename.
Result<void, InstallError> WriteFileReplacing(const std::string& path, std::span<const uint8_t> bytes);
Result<void, InstallError> WriteFileReplacing(const std::string& path, std::string_view text);

enum class ExecutableReplaced : uint8_t { kInPlace, kOldMovedAside };

// What a message says after "then " when the exact command is not known.
inline constexpr std::string_view kRunTheInstallerAgain = "run the installer again";

// Puts `program` at `target` the same way and reads it back; when `target`
// is running, moves it aside first. Fails with a message saying what to
// close (`browsers`) when even that is refused, and then `runAgain` (what
// finishes the job).
InstallResult<ExecutableReplaced> InstallExecutable(std::span<const uint8_t> program, const std::string& target,
                                                    std::string_view runAgain = kRunTheInstallerAgain,
                                                    std::string_view browsers = kBrowsersToClose);

enum class Removal : uint8_t { kRemoved, kAbsent };

// Deletes a file, a read-only one included; an absent file gives kAbsent. A
// file in use (a running program) fails with a message saying what to close
// (`browsers`), then `runAgain` (what finishes the job, RunContext::runAgain).
InstallResult<Removal> RemoveFile(const std::string& path, std::string_view runAgain = kRunTheInstallerAgain,
                                  std::string_view browsers = kBrowsersToClose);

// Renames `path` to a "<name>.old-<pid>-<n>" name in `folder` (its own folder
// when empty); the new path, or std::nullopt when Windows refuses.
std::optional<std::string> MoveAside(const std::string& path, const std::string& folder);

// The leftovers of killed or upgraded runs in `dir` (IsInstallerLeftoverName).
std::vector<std::string> LeftoversIn(const std::string& dir);

// Deletes those leftovers; files still in use stay. Nothing is reported.
void SweepLeftovers(const std::string& dir);

// True when `dir` holds nothing but such leftovers.
bool HoldsOnlyLeftovers(const std::string& dir);

// Removes an empty folder; false when it is not empty or cannot be removed.
bool RemoveFolderIfEmpty(const std::string& dir);

// The names of temporary files of interrupted saves (".agent-<digits>") in
// the records folder.
std::vector<std::string> InterruptedSavesIn(const std::string& dir);

// Whether `dir` may hold record files or interrupted saves: false only when
// it is missing or a folder without them.
bool HoldsRecordFiles(const std::string& dir);

enum class RecordsLeft : uint8_t {
  kNoFolder,       // there was no such folder
  kFolderRemoved,  // the record files went, then the folder
  kOthersKept,     // the record files went; the folder stays for the other files in it
};
struct RecordsRemoval {
  RecordsLeft left = RecordsLeft::kNoFolder;
  std::vector<std::string> others;  // kOthersKept: their names, sorted
};
// Removes the host's files from the records folder, then the folder when
// nothing else is in it. Fails only when a record file stays (or the folder
// is a link or not a folder, and is left alone).
InstallResult<RecordsRemoval> RemoveRecordsFolder(const std::string& dir);

}  // namespace ostrel

// The installer's file work, through the wide Windows calls with UTF-8 paths.
//
// Deliberate choices:
//  - a file is never written in place: its bytes go to a new temporary file
//    in the same folder (CREATE_NEW, so nothing else is overwritten), are
//    flushed to disk, and the temporary file is renamed over the target with
//    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH. A killed installer
//    leaves the old file or the new one, never a mix; at worst a stray
//    "<name>.tmp-..." file, which the next install or uninstall sweeps away;
//  - a running native-host.exe cannot be overwritten or deleted, but it can be
//    renamed: when the rename over it is refused, the old one is moved aside
//    to "native-host.exe.old-..." (swept later, once it has ended) and the new
//    one takes its place;
//  - removing the records folder removes only what the host writes there
//    (record files "<slot>.dpapi" and temporary files ".agent-<digits>"), and
//    the folder itself only when nothing else is left: a storage folder named
//    by mistake (a home folder, a drive) loses nothing else. A folder that is
//    a link or junction is left alone, as the host would refuse it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/command.h"

namespace ostrel {

enum class EntryKind : uint8_t { kMissing, kFile, kDirectory, kLink, kUnknown };

// What is at `path`. kLink for any reparse point; kUnknown when the lookup
// failed for another reason than absence.
EntryKind InspectPath(const std::string& path);

// The full path of the running program.
InstallResult<std::string> ProgramPath();

// `path` made absolute and lexically clean (GetFullPathNameW).
InstallResult<std::string> FullPath(const std::string& path);

// An environment variable, std::nullopt when unset or empty.
std::optional<std::string> EnvironmentValue(const wchar_t* name);

// Creates `dir` and its missing parents. An existing folder is fine.
Result<void, InstallError> CreateFolders(const std::string& dir);

// The whole file, refused when larger than `limit` bytes.
InstallResult<std::vector<uint8_t>> ReadWholeFile(const std::string& path, std::size_t limit);

// Writes `bytes` to `path` through a flushed temporary file and a rename.
Result<void, InstallError> WriteFileReplacing(const std::string& path, std::string_view bytes);

enum class ExecutableReplaced : uint8_t { kInPlace, kOldMovedAside };

// Copies the program at `source` to `target` the same way; when `target` is
// running, moves it aside first. Fails with a message saying what to close
// when even that is refused.
InstallResult<ExecutableReplaced> InstallExecutable(const std::string& source, const std::string& target);

enum class Removal : uint8_t { kRemoved, kAbsent };

// Deletes a file, a read-only one included; an absent file gives kAbsent. A
// file in use (a running program) fails with a message saying what to close.
InstallResult<Removal> RemoveFile(const std::string& path);

// Deletes what an interrupted or upgraded installation left in `dir`:
// temporary files of the installer's own files and old executables that were
// moved aside. Files still in use stay; nothing is reported.
void SweepLeftovers(const std::string& dir);

// True when `dir` holds nothing but leftovers SweepLeftovers would take (but
// could not, as a program still runs from one of them).
bool HoldsOnlyLeftovers(const std::string& dir);

// Removes an empty folder; false when it is not empty or cannot be removed.
bool RemoveFolderIfEmpty(const std::string& dir);

// Removes the host's files from the records folder, then the folder.
InstallResult<Removal> RemoveRecordsFolder(const std::string& dir);

}  // namespace ostrel

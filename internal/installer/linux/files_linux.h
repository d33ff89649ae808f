// The Linux installer's file operations: what is at a path (never following
// a link), whole-file reads, atomic writes, removals, folders, the leftovers
// of killed runs and the run lock.
//
// Deliberate choices:
//  - nothing here follows a symbolic link at the path it is given: entries
//    are judged with lstat, files are opened with O_NOFOLLOW, replaced by
//    rename (which replaces a link, never writes through it) and removed
//    with unlink; callers refuse a link where they expect their own file;
//  - a write goes to "<file>.tmp-<pid>-<n>" in the same folder (created
//    exclusively, mode set with fchmod whatever the umask), is flushed with
//    fsync, renamed over the file, and the folder is flushed too, so a kill
//    or a power cut leaves the old file or the new one; the temporary name
//    is one the next run recognises and sweeps (IsTemporaryNameOf);
//  - folders the installer creates are 0700; a folder it uses must be a plain
//    folder of the current user (JudgeFolder, with the user id as owner);
//  - one run at a time: an exclusive flock on the lock file, waited for
//    kLockWaitMs; the kernel releases it when a run is killed, and a lock
//    file removed meanwhile (by an uninstall that finished) is opened again.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/install_error.h"
#include "internal/installer/ownership.h"

namespace ostrel {

// Large enough for any build of either program (the sanitizer builds
// included); a bigger file is not ours.
inline constexpr std::size_t kMaxLinuxProgramBytes = 256u << 20;
// A manifest, config.json or the record is a few hundred bytes; anything
// much larger is not ours.
inline constexpr std::size_t kMaxSmallFileBytes = 65536;
inline constexpr mode_t kFolderMode = 0700;
inline constexpr mode_t kDataMode = 0600;
inline constexpr mode_t kProgramMode = 0700;
inline constexpr unsigned kLockWaitMs = 5000;

// " (<the system's sentence>)" for an errno value.
std::string SystemErrorSuffix(int error);

// What is at `path`, links not followed.
EntryKind InspectEntry(const std::string& path);

// The whole file at `path` if it is a regular file (not a link) of at most
// `limit` bytes.
InstallResult<std::vector<uint8_t>> ReadRegularFile(const std::string& path, std::size_t limit);

// Replaces (or creates) `path` with `bytes`, atomically, with `mode`.
Result<void, InstallError> WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, mode_t mode);
Result<void, InstallError> WriteFileAtomically(const std::string& path, std::string_view text, mode_t mode);

// Removes the file (or link) at `path`; false when there was none.
InstallResult<bool> RemoveEntry(const std::string& path);

// Removes `dir` when it is an empty folder; true when it did.
bool RemoveFolderIfEmpty(const std::string& dir);

// Creates `dir` and the missing folders above it, each 0700; those it
// created are added to `created` (when given), outermost first.
Result<void, InstallError> CreateFolders(const std::string& dir, std::vector<std::string>* created = nullptr);

// What is in the way of using `dir` as a folder of the user `uid` (or of
// creating it: the nearest existing folder above must be a plain folder);
// empty when nothing is.
std::string FolderProblem(const std::string& dir, uid_t uid);

// The names in `dir` that are temporary files of one of the file names `files`.
std::vector<std::string> TemporaryLeftovers(const std::string& dir, std::span<const std::string_view> files);
// Removes them.
void SweepTemporaries(const std::string& dir, std::span<const std::string_view> files);

// The run lock, held until the object goes.
class RunLock {
 public:
  explicit RunLock(int fd) : fd_(fd) {}
  RunLock(RunLock&& other) noexcept;
  RunLock& operator=(RunLock&&) = delete;
  RunLock(const RunLock&) = delete;
  ~RunLock();

 private:
  int fd_;
};
// Takes the lock at `lockFile` (its folder must exist), waiting up to
// kLockWaitMs for another run to end.
InstallResult<RunLock> TakeRunLock(const std::string& lockFile);

}  // namespace ostrel

/*
 * Inspects, reads, replaces and removes files and folders for the installer, and keeps two runs
 * apart. InspectEntry sorts what is at a path, and the folder functions decide on its answer. A
 * write fills a temporary file and renames it into place, then syncFolder flushes the folder that
 * holds the entry. The sweep picks leftovers by name, so it should run under the lock from
 * TakeRunLock, or it could delete what another run is still writing.
 */
#include "internal/installer/linux/files_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "internal/installer/linux/layout_linux.h"

namespace ostrel {
namespace {

// How often a run waiting for the lock looks again.
constexpr std::chrono::milliseconds kLockPoll{50};

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

InstallError fileFailure(std::string_view what, const std::string& path, int error) {
  return InstallError::Failure("cannot " + std::string(what) + " " + path + SystemErrorSuffix(error));
}

bool writeAll(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    // A signal before any byte went out is no failure; a short write just moves the span on and
    // loops.
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return true;
}

// Flushes the folder's entries (a rename or an unlink in it) to the disk.
void syncFolder(const std::string& dir) {
  const FdCloser folder{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd >= 0) (void)::fsync(folder.fd);
}

// The process id keeps runs apart and the counter keeps calls within one process apart: process 41
// gets names ending in 41-0, then 41-1.
std::string temporaryNameFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return path + std::string(kTemporaryMark) + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

std::string SystemErrorSuffix(int error) { return " (" + std::string(std::strerror(error)) + ")"; }

EntryKind InspectEntry(const std::string& path) {
  struct stat info {};
  // ENOTDIR means a parent is not a folder, so nothing can exist at the path. Other errors, such
  // as a denied search, give kUnknown, so the path is not taken for free.
  if (::lstat(path.c_str(), &info) != 0)
    return errno == ENOENT || errno == ENOTDIR ? EntryKind::kMissing : EntryKind::kUnknown;
  if (S_ISLNK(info.st_mode)) return EntryKind::kLink;
  if (S_ISDIR(info.st_mode)) return EntryKind::kDirectory;
  if (S_ISREG(info.st_mode)) return EntryKind::kFile;
  return EntryKind::kUnknown;
}

InstallResult<std::vector<uint8_t>> ReadRegularFile(const std::string& path, std::size_t limit) {
  // O_NONBLOCK: a FIFO put in the file's place cannot hold the run.
  const FdCloser file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) return fileFailure("read", path, errno);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return InstallError::Failure(path + " is not a plain file");
  }
  if (static_cast<std::size_t>(info.st_size) > limit) return InstallError::Failure(path + " is too large");
  // The extra byte exposes a file that grows after fstat: with a limit of 10 and a size of 10, the
  // buffer holds 11, and reading all 11 trips the check after the loop.
  std::vector<uint8_t> bytes(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t total = 0;
  while (total < bytes.size()) {
    const ssize_t got = ::read(file.fd, bytes.data() + total, bytes.size() - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fileFailure("read", path, errno);
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  if (total > limit) return InstallError::Failure(path + " is too large");
  bytes.resize(total);
  return bytes;
}

Result<void, InstallError> WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, mode_t mode) {
  const std::string temporary = temporaryNameFor(path);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fileFailure("write", temporary, errno);
  int error = 0;
  // The data must reach the disk before the rename, or a power cut could leave the final name on
  // an incomplete file.
  if (::fchmod(fd, mode) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0) error = errno;
  // Close runs even after a failure, but its error counts only if no earlier one was kept, so the
  // first cause is reported.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    (void)::unlink(temporary.c_str());
    return fileFailure("write", path, error);
  }
  syncFolder(ParentPosixPath(path));
  return {};
}

Result<void, InstallError> WriteFileAtomically(const std::string& path, std::string_view text, mode_t mode) {
  return WriteFileAtomically(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), mode);
}

InstallResult<bool> RemoveEntry(const std::string& path) {
  if (::unlink(path.c_str()) == 0) {
    syncFolder(ParentPosixPath(path));
    return true;
  }
  // An entry already gone is a plain false, so a repeated removal does not fail.
  if (errno == ENOENT) return false;
  return fileFailure("remove", path, errno);
}

bool RemoveFolderIfEmpty(const std::string& dir) {
  // rmdir itself refuses a folder with entries, so no separate check for emptiness can go stale.
  if (InspectEntry(dir) != EntryKind::kDirectory || ::rmdir(dir.c_str()) != 0) return false;
  syncFolder(ParentPosixPath(dir));
  return true;
}

Result<void, InstallError> CreateFolders(const std::string& dir, std::vector<std::string>* created) {
  const EntryKind kind = InspectEntry(dir);
  if (kind == EntryKind::kDirectory) return {};
  if (kind != EntryKind::kMissing) return InstallError::Failure(dir + " is not a plain folder");
  const std::string parent = ParentPosixPath(dir);
  // Parents come first, which puts the outermost folder first in `created`. The recursion ends at
  // an existing folder, or where a path is its own parent.
  if (parent != dir) RETURN_IF_ERROR(CreateFolders(parent, created));
  if (::mkdir(dir.c_str(), kFolderMode) != 0) {
    // EEXIST means something appeared since the first look. It is not recorded as created, and the
    // inspection below decides whether it is a folder.
    if (errno != EEXIST) return fileFailure("create", dir, errno);
  } else if (created != nullptr) {
    created->push_back(dir);
  }
  if (InspectEntry(dir) != EntryKind::kDirectory) return InstallError::Failure(dir + " is not a plain folder");
  syncFolder(parent);
  return {};
}

std::string FolderProblem(const std::string& dir, uid_t uid) {
  const std::string user = std::to_string(uid);
  FolderFacts facts{InspectEntry(dir), std::nullopt};
  struct stat info {};
  if (facts.kind == EntryKind::kDirectory && ::lstat(dir.c_str(), &info) == 0)
    facts.ownerSid = std::to_string(info.st_uid);
  const FolderVerdict verdict = JudgeFolder(facts, user);
  if (verdict == FolderVerdict::kUse) return "";
  if (verdict != FolderVerdict::kCreate) return dir + " " + std::string(FolderRefusal(verdict));
  // Finds the nearest existing entry above. For /home/u/a/b with only /home/u present, /home/u/a
  // is skipped as missing and /home/u ends the walk; a file or link at /home/u/a would be named as
  // the obstacle.
  for (std::string parent = ParentPosixPath(dir);; parent = ParentPosixPath(parent)) {
    const EntryKind kind = InspectEntry(parent);
    if (kind == EntryKind::kDirectory) return "";
    if (kind != EntryKind::kMissing) {
      return parent + " " + std::string(FolderRefusal(JudgeFolder({kind, std::nullopt}, user)));
    }
    if (parent == "/") return "";
  }
}

std::vector<std::string> TemporaryLeftovers(const std::string& dir, std::span<const std::string_view> files) {
  std::vector<std::string> found;
  if (InspectEntry(dir) != EntryKind::kDirectory) return found;
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (listing == nullptr) return found;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    for (std::string_view file : files) {
      if (IsTemporaryNameOf(name, file)) {
        found.emplace_back(name);
        // One match is enough; going on could list the same name twice.
        break;
      }
    }
  }
  return found;
}

void SweepTemporaries(const std::string& dir, std::span<const std::string_view> files) {
  for (const std::string& name : TemporaryLeftovers(dir, files)) {
    const std::string path = JoinPosixPath(dir, name);
    // Links and folders with a matching name stay. A failed removal is ignored, since a leftover
    // need not stop the run.
    if (InspectEntry(path) == EntryKind::kFile) (void)RemoveEntry(path);
  }
}

// The source is left with -1, so its destructor closes nothing and the lock stays with the new
// object.
RunLock::RunLock(RunLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RunLock::~RunLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the flock
}

InstallResult<RunLock> TakeRunLock(const std::string& lockFile) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
  for (;;) {
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kDataMode);
    if (fd < 0) return fileFailure("open the run lock", lockFile, errno);
    // Owns the descriptor from here, so each way out of this pass, a retry included, closes it.
    RunLock held(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The lock counts only while the file is still the one at the path.
      struct stat opened {};
      // A waiter may lock a file that the previous holder has just unlinked, while a third run
      // creates and locks a new one at the path. Comparing device and inode detects this, and the
      // next pass opens the path afresh.
      struct stat named {};
      if (::fstat(fd, &opened) == 0 && ::lstat(lockFile.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
          opened.st_ino == named.st_ino) {
        return held;
      }
      continue;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return fileFailure("take the run lock", lockFile, errno);
    // Checked after the attempt, so the lock is tried at least once.
    if (std::chrono::steady_clock::now() >= deadline) {
      return InstallError::Failure("another installer run is active; wait for it to end, then run this again");
    }
    std::this_thread::sleep_for(kLockPoll);
  }
}

}  // namespace ostrel

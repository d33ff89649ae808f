/*
 * Carries out the installer's file work on Windows: inspecting paths, creating folders, reading,
 * replacing and removing files. New content goes to a temporary sibling that is flushed and closed
 * before it is renamed over the target, so a failed write leaves the old file as it was. A program
 * that is in use is moved aside under a second kind of sibling name. Both kinds of name are
 * recognised again by the sweeping functions, which ties the naming and the matching together.
 * Paths are UTF-8 strings and are widened at each system call.
 */
#include "internal/installer/files_windows.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "internal/nativehost/file_windows.h"
#include "internal/installer/support_windows.h"
#include "internal/nativehost/scope_exit.h"
#include "internal/nativehost/scoped_windows.h"
#include "internal/nativehost/record_files.h"
#include "internal/nativehost/windows_path.h"

namespace ostrel {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::string_view kMovedAsideMark = ".old-";
// A new temporary name is tried this many times when one is taken.
constexpr int kTemporaryNameAttempts = 16;
// Files are written in pieces that a DWORD count can hold.
constexpr std::size_t kWriteChunk = 1 << 20;

// Takes the error code as an argument so that callers fix it before clean-up code, such as a
// deletion on scope exit, can overwrite the thread's last error.
InstallError fileFailure(std::string_view what, const std::string& path, DWORD error) {
  return InstallError::Failure("cannot " + std::string(what) + " " + path + WindowsErrorSuffix(error));
}

// "<path>.tmp-<pid>-<n>" or "<path>.old-<pid>-<n>": unique within this
// process, and distinct from other processes' names by the process ID.
std::string siblingName(const std::string& path, std::string_view mark) {
  // One counter serves both marks, so a name is not reused within a run: process 4242 might make
  // "config.json.tmp-4242-0" and then "host.exe.old-4242-1".
  static std::atomic<unsigned> counter{0};
  return path + std::string(mark) + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++);
}

bool exists(const std::string& path) { return InspectPath(path) != EntryKind::kMissing; }

// Creates a new temporary file beside `target`, writes `bytes`, flushes and
// closes it, and returns its path. On failure nothing is left behind.
InstallResult<std::string> writeTemporaryBeside(const std::string& target, std::string_view bytes) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    const std::string path = siblingName(target, kTemporaryMark);
    // CREATE_NEW fails when the name exists, so another file is never truncated, and share mode 0
    // keeps others from opening the half-written one.
    HANDLE raw = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
    // Read at once, since wrapping the handle could change the last error.
    const DWORD openError = ::GetLastError();
    ScopedHandle file = TakeHandle(raw);
    if (!file) {
      if (openError == ERROR_FILE_EXISTS) continue;  // not ours to touch: try another name
      return fileFailure("write a file beside", target, openError);
    }
    bool complete = false;
    // Declared after `file`, so it runs while the handle is still open; it must close it first,
    // because a file opened without sharing cannot be deleted by name.
    ScopeExit removeIncomplete([&] {
      if (complete) return;
      file.reset();
      ::DeleteFileW(Wide(path).c_str());
    });
    // WriteFile may take less than it was offered, so progress follows `written`. With full
    // writes, 2.5 MiB goes out as two pieces of 1048576 bytes and one of 524288; empty content
    // skips the loop and leaves an empty file.
    for (std::size_t done = 0; done < bytes.size();) {
      const auto piece = static_cast<DWORD>(std::min(bytes.size() - done, kWriteChunk));
      DWORD written = 0;
      if (!::WriteFile(file.get(), bytes.data() + done, piece, &written, nullptr) || written == 0) {
        return fileFailure("write", target, ::GetLastError());
      }
      done += written;
    }
    // Flushing comes before the rename; otherwise a power loss could leave the final name pointing
    // at data that never reached the disk.
    if (!::FlushFileBuffers(file.get())) return fileFailure("flush", target, ::GetLastError());
    // The close is explicit so that its failure is reported, and so that the unshared handle does
    // not block the coming rename.
    if (!CloseNow(file)) return fileFailure("close", target, ::GetLastError());
    complete = true;
    return path;
  }
  return fileFailure("find a free temporary name beside", target, ERROR_FILE_EXISTS);
}

// Source and target are siblings here, so the move is a rename within one folder. Copying is not
// allowed by the flags, so it cannot turn into a slow, partial copy.
DWORD renameOver(const std::string& from, const std::string& to) {
  if (::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return ERROR_SUCCESS;
  }
  return ::GetLastError();
}

// Replacing or deleting a running program typically gives access denied, while a file another
// process holds open without delete sharing gives a sharing violation.
bool isInUse(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; }

// Must agree with siblingName: a mark changed there but not here would leave files that no sweep
// finds. Only the executable is ever moved aside, so only its name is matched with that mark; the
// process ID and number after the mark are not checked.
bool isLeftover(std::string_view name) {
  const std::array<std::string_view, 3> ours = {kHostExeName, kConfigFileName, kManifestFileName};
  for (std::string_view file : ours) {
    if (name.starts_with(std::string(file) + std::string(kTemporaryMark))) return true;
  }
  return name.starts_with(std::string(kHostExeName) + std::string(kMovedAsideMark));
}

// Calls visit(name, attributes) for each entry of `dir` but "." and "..".
template <class Visit>
DWORD forEachEntry(const std::string& dir, Visit visit) {
  WIN32_FIND_DATAW entry;
  ScopedFindHandle find(::FindFirstFileW(Wide(JoinWindowsPath(dir, "*")).c_str(), &entry));
  if (find.get() == INVALID_HANDLE_VALUE) return ::GetLastError();
  do {
    const std::string name = FromWide(entry.cFileName);
    if (name != "." && name != "..") visit(name, entry.dwFileAttributes);
  } while (::FindNextFileW(find.get(), &entry));
  // FindNextFileW returns false both at the end and on failure; only the last error tells them
  // apart, and it is read before the find handle closes.
  const DWORD error = ::GetLastError();
  return error == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : error;
}

// The attribute call may fail without consequence, as the deletion decides the result and sets the
// error callers read. If the deletion fails, a cleared read-only attribute stays cleared.
bool deleteAnyFile(const std::wstring& path) {
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only file cannot be deleted
  return ::DeleteFileW(path.c_str()) != FALSE;
}

}  // namespace

EntryKind InspectPath(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    // Only these two errors prove absence. Anything else, such as denied access, is kUnknown,
    // which `exists` counts as present.
    return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? EntryKind::kMissing
                                                                             : EntryKind::kUnknown;
  }
  // Tested before the directory bit because a junction or directory link carries both, and must
  // not pass for an ordinary folder.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kLink;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::kDirectory : EntryKind::kFile;
}

InstallResult<std::string> ProgramPath() {
  const std::optional<std::wstring> path = ExecutablePath();
  if (!path) {
    return InstallError::Failure("cannot find the installer's own path" + WindowsErrorSuffix(::GetLastError()));
  }
  return FromWide(*path);
}

InstallResult<std::string> FullPath(const std::string& path) {
  const std::wstring wide = Wide(path);
  // Given no buffer, the call returns the size including the terminator; the second call returns
  // the length without it. For "C:\a" that is 5, then 4, so a result of `needed` or more means the
  // path grew in between.
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed != 0) {
    std::wstring buffer(needed, L'\0');
    const DWORD got = ::GetFullPathNameW(wide.c_str(), needed, buffer.data(), nullptr);
    if (got != 0 && got < needed) {
      buffer.resize(got);
      return FromWide(buffer);
    }
  }
  return InstallError::Failure("cannot make a full path of " + path + WindowsErrorSuffix(::GetLastError()));
}

std::optional<std::string> EnvironmentValue(const wchar_t* name) {
  const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring buffer(needed, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(name, buffer.data(), needed);
  // An empty variable needs 1 unit for its terminator and then yields 0, so it comes out as
  // std::nullopt, just like an unset one. A value that grew between the calls does too.
  if (got == 0 || got >= needed) return std::nullopt;
  buffer.resize(got);
  return FromWide(buffer);
}

// Tries the deepest folder first and climbs only when its parent is missing. For "C:\A\B\C" with
// only "C:\A" present, the first call fails, the recursion makes "C:\A\B", and then C is created.
// Folders already made stay when a later step fails.
Result<void, InstallError> CreateFolders(const std::string& dir) {
  if (::CreateDirectoryW(Wide(dir).c_str(), nullptr)) return {};
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    if (InspectPath(dir) == EntryKind::kDirectory) return {};
    return InstallError::Failure(dir + " exists and is not a folder");
  }
  const std::string parent(ParentWindowsPath(dir));
  // The recursion ends when the parent is empty or no shorter than `dir`, as at a root, so a
  // missing drive gives an error instead of endless calls.
  if (error != ERROR_PATH_NOT_FOUND || parent.empty() || parent.size() >= dir.size()) {
    return fileFailure("create the folder", dir, error);
  }
  RETURN_IF_ERROR(CreateFolders(parent));
  // Another process may have created the folder since the first attempt, so finding it there now
  // is not a failure.
  if (!::CreateDirectoryW(Wide(dir).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return fileFailure("create the folder", dir, ::GetLastError());
  }
  return {};
}

InstallResult<std::vector<uint8_t>> ReadWholeFile(const std::string& path, std::size_t limit) {
  // Sharing everything lets the read succeed while a program runs from the file or another process
  // has it open with compatible access.
  HANDLE raw = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD openError = ::GetLastError();
  ScopedHandle file = TakeHandle(raw);
  if (!file) return fileFailure("open", path, openError);
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file.get(), &size)) return fileFailure("read", path, ::GetLastError());
  // The limit is checked before the buffer is allocated, so an unexpectedly huge file costs no
  // memory.
  if (size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > limit) {
    return InstallError::Failure(path + " is larger than expected");
  }
  std::vector<uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
  const std::optional<std::size_t> got = ReadUpTo(file.get(), bytes);  // less when the file shrank meanwhile
  if (!got) return fileFailure("read", path, ::GetLastError());
  bytes.resize(*got);
  return bytes;
}

// The old content stays under `path` until the rename succeeds; on failure the guard deletes the
// temporary file.
Result<void, InstallError> WriteFileReplacing(const std::string& path, std::string_view bytes) {
  ASSIGN_OR_RETURN(const std::string temporary, writeTemporaryBeside(path, bytes));
  bool renamed = false;
  ScopeExit removeTemporary([&] {
    if (!renamed) ::DeleteFileW(Wide(temporary).c_str());
  });
  const DWORD error = renameOver(temporary, path);
  if (error != ERROR_SUCCESS) return fileFailure("replace", path, error);
  renamed = true;
  return {};
}

// Tries a plain replacement first and moves the old program aside only if that fails because it is
// in use. The source is read completely and closed before anything at the target changes.
InstallResult<ExecutableReplaced> InstallExecutable(const std::string& source, const std::string& target) {
  // Large enough for any build of the host; a bigger file is not the host.
  constexpr std::size_t kMaxExecutableBytes = 64u << 20;
  ASSIGN_OR_RETURN(std::vector<uint8_t> program, ReadWholeFile(source, kMaxExecutableBytes));
  ASSIGN_OR_RETURN(const std::string temporary,
                   writeTemporaryBeside(target, std::string_view(reinterpret_cast<const char*>(program.data()),
                                                                 program.size())));
  bool renamed = false;
  ScopeExit removeTemporary([&] {
    if (!renamed) ::DeleteFileW(Wide(temporary).c_str());
  });
  DWORD error = renameOver(temporary, target);
  if (error == ERROR_SUCCESS) {
    renamed = true;
    return ExecutableReplaced::kInPlace;
  }
  // Moving aside helps only when something sits at the target and is in use; other errors, such as
  // a full disk, would just repeat.
  if (!isInUse(error) || !exists(target)) return fileFailure("replace", target, error);

  // A running program may be renamed though not replaced: move it aside, then
  // put the new one in its place.
  const std::string aside = siblingName(target, kMovedAsideMark);
  // If even this fails, the target has not been touched and the guard removes the new copy.
  if (!::MoveFileExW(Wide(target).c_str(), Wide(aside).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return InstallError::Failure(target +
                                 " is in use and cannot be replaced: close Chrome, Chromium and Edge (every window),"
                                 " then run the installer again" +
                                 WindowsErrorSuffix(::GetLastError()));
  }
  // Between the two moves no file has the target's name, so a failure here must bring the old
  // program back. `error` is stored first, so the message gives the cause and not the outcome of
  // that move.
  error = renameOver(temporary, target);
  if (error != ERROR_SUCCESS) {
    ::MoveFileExW(Wide(aside).c_str(), Wide(target).c_str(), MOVEFILE_WRITE_THROUGH);  // put the old one back
    return fileFailure("replace", target, error);
  }
  renamed = true;
  // The old program stays beside the new one, since it may still be running; SweepLeftovers can
  // delete it once it is no longer in use.
  return ExecutableReplaced::kOldMovedAside;
}

InstallResult<Removal> RemoveFile(const std::string& path) {
  const std::wstring wide = Wide(path);
  if (deleteAnyFile(wide)) return Removal::kRemoved;
  const DWORD error = ::GetLastError();
  // A missing file or folder counts as success with its own result, so an uninstall can be
  // repeated after a partial run.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Removal::kAbsent;
  if (isInUse(error)) {
    return InstallError::Failure(path + " is in use: close Chrome, Chromium and Edge (every window), then run"
                                        " uninstall again to remove it");
  }
  return fileFailure("remove", path, error);
}

void SweepLeftovers(const std::string& dir) {
  // Names are collected first and deleted after the listing ends, so the enumeration does not run
  // over a folder that is changing.
  std::vector<std::string> leftovers;
  (void)forEachEntry(dir, [&](const std::string& name, DWORD attributes) {
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && isLeftover(name)) leftovers.push_back(name);
  });
  // Failures are ignored: an old program that is still running stays, and a later sweep can try
  // again.
  for (const std::string& name : leftovers) deleteAnyFile(Wide(JoinWindowsPath(dir, name)));
}

// An empty folder also gives true. A listing that fails gives false, so an unreadable folder is
// not mistaken for one with nothing worth keeping.
bool HoldsOnlyLeftovers(const std::string& dir) {
  bool onlyLeftovers = true;
  const DWORD listed = forEachEntry(dir, [&](const std::string& name, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) || !isLeftover(name)) onlyLeftovers = false;
  });
  return listed == ERROR_SUCCESS && onlyLeftovers;
}

// RemoveDirectoryW itself refuses a folder that is not empty, so no separate check is needed that
// could be outdated by the time of the removal.
bool RemoveFolderIfEmpty(const std::string& dir) { return ::RemoveDirectoryW(Wide(dir).c_str()) != FALSE; }

InstallResult<Removal> RemoveRecordsFolder(const std::string& dir) {
  // The kind is settled before listing, because enumerating a link would reach, and delete from,
  // the folder it points to.
  switch (InspectPath(dir)) {
    case EntryKind::kMissing:
      return Removal::kAbsent;
    case EntryKind::kDirectory:
      break;
    case EntryKind::kLink:
      return InstallError::Failure("the records folder " + dir + " is a link; it was left alone");
    default:
      return InstallError::Failure("the records folder " + dir + " is not a folder; it was left alone");
  }
  std::vector<std::string> records;
  bool others = false;
  const DWORD listed = forEachEntry(dir, [&](const std::string& name, DWORD attributes) {
    // A link counts as foreign even when its name fits a record, so it is kept along with
    // subfolders and files of other names.
    const bool plainFile = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    if (plainFile && (IsRecordFileName(name) || IsTemporaryRecordFileName(name))) {
      records.push_back(name);
    } else {
      others = true;
    }
  });
  // ERROR_FILE_NOT_FOUND means the pattern matched nothing, which is treated as an empty folder.
  if (listed != ERROR_SUCCESS && listed != ERROR_FILE_NOT_FOUND) return fileFailure("list", dir, listed);
  for (const std::string& name : records) {
    const std::string path = JoinWindowsPath(dir, name);
    // Stops at the first record that cannot be deleted; those before it are gone, and a repeated
    // call lists only what remains.
    if (!deleteAnyFile(Wide(path))) return fileFailure("remove", path, ::GetLastError());
  }
  // Checked after the deletions, so the records are gone even though the result is a failure: with
  // two records and one "notes.txt", only the latter and the folder remain.
  if (others) {
    return InstallError::Failure("the records were removed, but " + dir +
                                 " holds other files the host did not write; the folder was left in place");
  }
  if (!RemoveFolderIfEmpty(dir)) return fileFailure("remove the folder", dir, ::GetLastError());
  return Removal::kRemoved;
}

}  // namespace ostrel

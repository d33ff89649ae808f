/*
 * Does the installer's work on disk: finding out what is at a path, creating folders, replacing
 * and reading back files, and clearing away leftovers and records. Writes go through
 * replaceBeside, which InstallExecutable extends with a way to move a running program aside; the
 * old copies and temporary files this can leave carry tagged names that LeftoversIn recognises
 * later. Folder queries and removals share forEachEntry and act on names collected beforehand. The
 * one shared state is the counter in taggedName. Windows reports failures through its last-error
 * value, so that value has to be read before another call can change it.
 */
#include "internal/installer/windows/install_files_windows.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "internal/installer/layout.h"
#include "internal/installer/windows/error_text_windows.h"
#include "internal/installer/windows/installer_api_windows.h"
#include "internal/nativehost/windows/read_file_windows.h"
#include "internal/nativehost/windows/record_files.h"
#include "internal/nativehost/windows/replace_file_windows.h"
#include "internal/nativehost/windows/scoped_windows.h"
#include "internal/nativehost/windows/windows_path.h"

namespace ostrel {
namespace {

// A failed search gives INVALID_HANDLE_VALUE, which is not null, so unique_ptr still calls this
// deleter and the test is needed. Search handles are closed with FindClose, not CloseHandle.
struct FindCloser {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE) ::FindClose(handle);
  }
};
using ScopedFindHandle = std::unique_ptr<void, FindCloser>;

// A new temporary name is tried this many times when one is taken.
constexpr int kTemporaryNameAttempts = 16;
// "<installer>.probe-<pid>-<n>": the file that shows a folder can be written.
constexpr std::string_view kProbeMark = ".probe-";

// `what` is the verb phrase of the message: "open" gives "cannot open <path>" and then the text
// for `error`. The caller passes the error code in, since building strings or closing handles
// first could change the last error.
InstallError fileFailure(std::string_view what, const std::string& path, DWORD error) {
  return InstallError::Failure("cannot " + std::string(what) + " " + path + WindowsErrorSuffix(error));
}

// "<name>.tmp-<pid>-<n>" or "<name>.old-<pid>-<n>" in `folder`: unique within
// this process, and distinct from other processes' names by the process ID.
std::string taggedName(const std::string& folder, const std::string& name, std::string_view mark) {
  // One counter serves temporary, moved-aside and probe names, so the numbers of one kind may have
  // gaps. Every call takes a new number, which is what makes a retry after a taken name useful.
  static std::atomic<unsigned> counter{0};
  return JoinWindowsPath(folder, name + std::string(mark) + std::to_string(::GetCurrentProcessId()) + "-" +
                                     std::to_string(counter++));
}

std::string finalElement(const std::string& path) { return path.substr(DirectoryPart(path).size()); }

// Windows refuses to delete or replace a running program with access denied, and gives a sharing
// violation when another handle does not share the access asked for. Both therefore lead to the
// advice to close programs.
bool isInUse(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; }

// Replaces `target` with `bytes` through a "<name>.tmp-<pid>-<n>" file beside
// it (ReplaceFile), with `renameRefused` as the way to make room when the
// rename is refused. The messages name the step and carry Windows' error.
Result<void, InstallError> replaceBeside(const std::string& target, std::span<const uint8_t> bytes,
                                         std::function<bool(DWORD)> renameRefused = {}) {
  const std::string folder(ParentWindowsPath(target));
  const std::string name = finalElement(target);
  ReplaceOptions options;
  // Called for a name on demand, so a retry gets another number. The temporary file lies in the
  // target's own folder, which keeps the final rename within one volume.
  options.temporaryName = [&] { return taggedName(folder, name, kTemporaryMark); };
  options.nameAttempts = kTemporaryNameAttempts;
  options.renameRefused = std::move(renameRefused);
  auto replaced = ReplaceFile(target, bytes, options);
  if (replaced.ok()) return {};
  const DWORD error = replaced.error().error;
  // The step decides only the wording; the error code is passed on unchanged. kRename leaves the
  // switch and gets its message from the last return.
  switch (replaced.error().step) {
    case ReplaceStep::kNoFreeName:
      return fileFailure("find a free temporary name beside", target, error);
    case ReplaceStep::kCreate:
    case ReplaceStep::kPrepare:
      return fileFailure("write a file beside", target, error);
    case ReplaceStep::kWrite:
      return fileFailure("write", target, error);
    case ReplaceStep::kFlush:
      return fileFailure("flush", target, error);
    case ReplaceStep::kClose:
      return fileFailure("close", target, error);
    case ReplaceStep::kRename:
      break;
  }
  return fileFailure("replace", target, error);
}

// Calls visit(name, attributes) for each entry of `dir` but "." and "..".
template <class Visit>
DWORD forEachEntry(const std::string& dir, Visit visit) {
  // Gives ERROR_SUCCESS only when the listing reached its end. Entries visited before a failure
  // have already been handed to `visit`, so a caller that needs the complete list has to check the
  // result.
  WIN32_FIND_DATAW entry;
  ScopedFindHandle find(::FindFirstFileW(Wide(JoinWindowsPath(dir, "*")).c_str(), &entry));
  if (find.get() == INVALID_HANDLE_VALUE) return ::GetLastError();
  do {
    const std::string name = FromWide(entry.cFileName);
    if (name != "." && name != "..") visit(name, entry.dwFileAttributes);
  } while (::FindNextFileW(find.get(), &entry));
  // FindNextFileW returns false both at the end and on a failure; only the error tells them apart.
  // It is read here, before the search handle is closed on return.
  const DWORD error = ::GetLastError();
  return error == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : error;
}

// A link to a file is not plain, so it is neither taken for a leftover or record nor deleted as
// one, whatever its name.
bool isPlainFile(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// Clears the read-only attribute (a read-only file cannot be deleted), then
// deletes; the error of the deletion is left for GetLastError.
// The record store's Delete differs on purpose: it also clears a directory in a record's place.
bool deleteAnyFile(const std::string& path) {
  WindowsApi& api = LiveWindowsApi();
  const std::wstring wide = Wide(path);
  const DWORD attributes = api.GetFileAttributesW(wide.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a failed lookup would look
  // like a read-only file. After a failed lookup the deletion is still tried, and its error is the
  // one callers see.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    api.SetFileAttributesW(wide.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  return api.DeleteFileW(wide.c_str()) != FALSE;
}

std::optional<FileIdentity> identityOf(const std::string& path) {
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder. Asking for attributes alone, with full
  // sharing, also works while others have the file open. Links are followed, so a link and its
  // target have the same identity.
  HANDLE raw = LiveWindowsApi().CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ScopedHandle file = TakeHandle(raw);
  BY_HANDLE_FILE_INFORMATION info;
  if (!file || !::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  // The index comes in two 32-bit halves: high 1 and low 2 give 4294967298. The high half is
  // widened before the shift, because shifting a 32-bit value by 32 is undefined.
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Compares in UTF-16 without regard to case and independent of the user's locale: "C:\Temp" equals
// "c:\temp".
bool equalAsWindowsNames(std::string_view a, std::string_view b) {
  const std::wstring wa = Wide(a), wb = Wide(b);
  return ::CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()),
                                TRUE) == CSTR_EQUAL;
}

}  // namespace

EntryKind InspectPath(const std::string& path) {
  WindowsApi& api = LiveWindowsApi();
  const DWORD attributes = api.GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return IsAbsentError(api.GetLastError()) ? EntryKind::kMissing : EntryKind::kUnknown;
  }
  // Tested before the directory bit, because a junction has both. In the other order
  // RemoveRecordsFolder would take a junction for a folder and delete files in the place it points
  // to.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kLink;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::kDirectory : EntryKind::kFile;
}

InstallResult<std::string> FullPath(const std::string& path) {
  const std::wstring wide = Wide(path);
  const std::optional<std::wstring> full = ReadWideText([&](wchar_t* buffer, DWORD units) {
    return ::GetFullPathNameW(wide.c_str(), units, buffer, nullptr);
  });
  if (!full) return InstallError::Failure("cannot make a full path of " + path + WindowsErrorSuffix(::GetLastError()));
  return FromWide(*full);
}

bool SameFilePath(const std::string& a, const std::string& b) {
  // A path that cannot be opened has no identity, and one that cannot be made full is compared as
  // given, so the question gets an answer even for files that do not exist yet.
  auto facts = [](const std::string& path) {
    auto full = FullPath(path);
    return FileFacts{identityOf(path), full.ok() ? full.value() : path};
  };
  return SameFile(facts(a), facts(b), equalAsWindowsNames);
}

// Works on the text of the paths alone and opens nothing, so the folders need not exist; unlike
// SameFilePath, it does not look at file identities.
bool IsWithinFolder(const std::string& inner, const std::string& outer) {
  auto full = [](const std::string& path) {
    auto made = FullPath(path);
    return made.ok() ? made.value() : path;
  };
  return FolderWithin(full(inner), full(outer), equalAsWindowsNames);
}

bool SameFolderAsWindows(std::string_view a, std::string_view b) {
  return SameFilePath(std::string(a), std::string(b));
}

DriveKind DriveOf(const std::string& path) {
  // Only a path with a colon as its second character is looked up. A relative path or a
  // "\\server\share" path gives kMissing without asking Windows.
  if (path.size() < 2 || path[1] != ':') return DriveKind::kMissing;
  // GetDriveTypeW wants a root with its trailing backslash, so "C:\Tools" is asked about as "C:\".
  // Kinds other than a missing root or a network drive, removable ones included, count as local.
  switch (LiveInstallerApi().GetDriveTypeW(Wide(path.substr(0, 2) + "\\").c_str())) {
    case DRIVE_NO_ROOT_DIR:
      return DriveKind::kMissing;
    case DRIVE_REMOTE:
      return DriveKind::kNetwork;
    default:
      return DriveKind::kLocal;
  }
}

// The result is null for an accepted drive, so a caller has to test it before adding it to a
// message.
const char* DriveRefusal(DriveKind kind) {
  switch (kind) {
    case DriveKind::kMissing:
      return " is on a drive that does not exist";
    case DriveKind::kNetwork:
      return " is on a network drive; give a folder on a drive of this computer";
    case DriveKind::kLocal:
      break;
  }
  return nullptr;
}

DWORD ProbeWritable(const std::string& dir) {
  WindowsApi& api = LiveWindowsApi();
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    // CREATE_NEW matters here: opening an existing file with FILE_FLAG_DELETE_ON_CLOSE would
    // delete that file. A taken name leads to another attempt with the next number.
    HANDLE raw = api.CreateFileW(Wide(taggedName(dir, std::string(kInstallerExeName), kProbeMark)).c_str(),
                                 GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    const DWORD error = api.GetLastError();
    // The temporary handle closes at the end of this condition, which deletes the probe file
    // before the function returns.
    if (TakeHandle(raw)) return ERROR_SUCCESS;
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return error;
  }
  return ERROR_FILE_EXISTS;
}

// The record store's directory creation differs on purpose: it reports only
// success, and its directory gets its access list on every save instead.
Result<void, InstallError> CreateFolders(const std::string& dir, std::vector<std::string>* created) {
  WindowsApi& api = LiveWindowsApi();
  // A link is refused even when it leads to a folder. As parents go through the same switch, a
  // link as the nearest existing parent also stops the creation.
  switch (InspectPath(dir)) {
    case EntryKind::kDirectory:
      return {};
    case EntryKind::kMissing:
      break;
    default:
      return InstallError::Failure(dir + " exists and is not a folder");
  }
  const std::string parent(ParentWindowsPath(dir));
  // Parents come first: with only "C:\a" present, "C:\a\b\c" creates b, then c, and `created`
  // lists them in that order. The length test ends the recursion at a path whose parent is not
  // shorter. After a failure, `created` still names the folders made so far.
  if (!parent.empty() && parent.size() < dir.size()) RETURN_IF_ERROR(CreateFolders(parent, created));
  if (!api.CreateDirectoryW(Wide(dir).c_str(), nullptr)) {
    const DWORD error = api.GetLastError();
    // Another process may have created the folder since InspectPath looked. That is a success, but
    // the folder is not added to `created`, because this run did not make it.
    if (error == ERROR_ALREADY_EXISTS && InspectPath(dir) == EntryKind::kDirectory) return {};
    return fileFailure("create the folder", dir, error);
  }
  if (created != nullptr) created->push_back(dir);
  return {};
}

InstallResult<std::vector<uint8_t>> ReadWholeFile(const std::string& path, std::size_t limit) {
  WindowsApi& api = LiveWindowsApi();
  HANDLE raw = api.CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD openError = api.GetLastError();
  ScopedHandle file = TakeHandle(raw);
  if (!file) return fileFailure("open", path, openError);
  // One byte more than the file's size (or the limit) shows a file that grew or is too large.
  LARGE_INTEGER size{};
  // When the size cannot be read, the limit takes its place, so the buffer stays bounded.
  const std::size_t expected = ::GetFileSizeEx(file.get(), &size) && size.QuadPart >= 0
                                   ? std::min(static_cast<std::size_t>(size.QuadPart), limit)
                                   : limit;
  // A file of 100 bytes gets a buffer of 101, and a 101st byte shows that it grew. With a limit of
  // 65536, a file of 70000 bytes gets 65537, and filling that shows it is too large.
  std::vector<uint8_t> bytes(expected + 1);
  const std::optional<std::size_t> got = ReadUpTo(file.get(), bytes);
  if (!got) return fileFailure("read", path, api.GetLastError());
  // Tested first because `expected` is at most `limit`: a file over the limit would also pass the
  // next test and be reported as changed.
  if (*got > limit) return InstallError::Failure(path + " is larger than expected");
  if (*got > expected) return InstallError::Failure(path + " changed while it was read");
  // Drops the spare byte. A file that became shorter is returned as read, and an empty one gives
  // an empty vector.
  bytes.resize(*got);
  return bytes;
}

// Passes no way to make room, so a refused rename is simply reported as a failure.
Result<void, InstallError> WriteFileReplacing(const std::string& path, std::span<const uint8_t> bytes) {
  return replaceBeside(path, bytes);
}

Result<void, InstallError> WriteFileReplacing(const std::string& path, std::string_view text) {
  return WriteFileReplacing(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

InstallResult<ExecutableReplaced> InstallExecutable(std::span<const uint8_t> program, const std::string& target,
                                                    std::string_view runAgain, std::string_view browsers) {
  // A running program may be renamed though not replaced: when the rename
  // over it is refused, it is moved aside and the rename is tried once more;
  // if that fails too, it is put back.
  std::optional<std::string> aside;
  // Set when the old program could not even be moved aside. Its message says what to close, so it
  // is returned in place of the general error from replaceBeside.
  std::optional<InstallError> stuck;
  auto moveRunningAside = [&](DWORD error) {
    // Returning false lets the refusal stand. Moving aside helps only against a file in use, and a
    // folder or link at the target is left where it is.
    if (!isInUse(error) || InspectPath(target) != EntryKind::kFile) return false;
    aside = MoveAside(target, "");
    if (!aside) {
      stuck = InstallError::Failure(target + " is in use and cannot be replaced: close " + std::string(browsers) +
                                    " (every window), then " + std::string(runAgain) +
                                    WindowsErrorSuffix(LiveWindowsApi().GetLastError()));
    }
    return aside.has_value();
  };
  if (auto replaced = replaceBeside(target, program, moveRunningAside); !replaced.ok()) {
    if (stuck) return *stuck;
    // Without MOVEFILE_REPLACE_EXISTING this cannot overwrite something that has meanwhile
    // appeared at the target. Its result is ignored because the error of the replacement is the
    // one to report.
    if (aside) LiveWindowsApi().MoveFileExW(Wide(*aside).c_str(), Wide(target).c_str(), MOVEFILE_WRITE_THROUGH);
    return std::move(replaced).error();
  }
  ASSIGN_OR_RETURN(const std::vector<uint8_t> copied, ReadWholeFile(target, kMaxProgramBytes));
  // The form of std::equal with both ends also compares the lengths, so a copy cut short counts as
  // different.
  if (!std::equal(copied.begin(), copied.end(), program.begin(), program.end())) {
    return InstallError::Failure(target + " differs from the program it was copied from; " + std::string(runAgain));
  }
  return aside ? ExecutableReplaced::kOldMovedAside : ExecutableReplaced::kInPlace;
}

InstallResult<Removal> RemoveFile(const std::string& path, std::string_view runAgain, std::string_view browsers) {
  if (deleteAnyFile(path)) return Removal::kRemoved;
  const DWORD error = LiveWindowsApi().GetLastError();
  // An absent file is a success, so a removal that was interrupted can be run again.
  if (IsAbsentError(error)) return Removal::kAbsent;
  if (isInUse(error)) {
    return InstallError::Failure(path + " is in use: close " + std::string(browsers) + " (every window), then " +
                                 std::string(runAgain));
  }
  return fileFailure("remove", path, error);
}

std::optional<std::string> MoveAside(const std::string& path, const std::string& folder) {
  const std::string aside = taggedName(folder.empty() ? std::string(ParentWindowsPath(path)) : folder,
                                       finalElement(path), kMovedAsideMark);
  // No flag allows copying or replacing: a `folder` on another volume or a name already taken
  // makes the move fail. A copy would not do, since a running original could not be deleted
  // afterwards.
  if (!LiveWindowsApi().MoveFileExW(Wide(path).c_str(), Wide(aside).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return std::nullopt;
  }
  return aside;
}

// Returns bare names, which callers join to `dir`. A listing error is dropped, so an unreadable
// folder looks like one without leftovers.
std::vector<std::string> LeftoversIn(const std::string& dir) {
  std::vector<std::string> leftovers;
  (void)forEachEntry(dir, [&](const std::string& name, DWORD attributes) {
    if (isPlainFile(attributes) && IsInstallerLeftoverName(name)) leftovers.push_back(name);
  });
  return leftovers;
}

void SweepLeftovers(const std::string& dir) {
  // The names are collected and the search closed before the first deletion, so the listing does
  // not change while it is being read.
  for (const std::string& name : LeftoversIn(dir)) (void)deleteAnyFile(JoinWindowsPath(dir, name));
}

bool HoldsOnlyLeftovers(const std::string& dir) {
  bool onlyLeftovers = true;
  const DWORD listed = forEachEntry(dir, [&](const std::string& name, DWORD attributes) {
    if (!isPlainFile(attributes) || !IsInstallerLeftoverName(name)) onlyLeftovers = false;
  });
  // Needs a complete listing, since an entry that was not seen might be someone's file. A missing
  // folder therefore gives false, while one without entries gives true.
  return listed == ERROR_SUCCESS && onlyLeftovers;
}

bool RemoveFolderIfEmpty(const std::string& dir) {
  // RemoveDirectoryW itself refuses a folder that is not empty, so there is no gap between a check
  // and the removal in which a new file could be lost.
  return LiveWindowsApi().RemoveDirectoryW(Wide(dir).c_str()) != FALSE;
}

std::vector<std::string> InterruptedSavesIn(const std::string& dir) {
  std::vector<std::string> names;
  (void)forEachEntry(dir, [&](const std::string& name, DWORD attributes) {
    if (isPlainFile(attributes) && IsTemporaryRecordFileName(name)) names.push_back(name);
  });
  return names;
}

bool HoldsRecordFiles(const std::string& dir) {
  switch (InspectPath(dir)) {
    case EntryKind::kMissing:
      return false;
    case EntryKind::kDirectory:
      break;
    default:
      return true;  // not looked into: it may hold them
  }
  bool any = false;
  const DWORD listed = forEachEntry(dir, [&](const std::string& name, DWORD attributes) {
    if (isPlainFile(attributes) && (IsRecordFileName(name) || IsTemporaryRecordFileName(name))) any = true;
  });
  // A find counts even if the listing broke off later. Without one, a failed listing answers true,
  // because records may be there unseen; a folder that vanished meanwhile answers false.
  return any || (listed != ERROR_SUCCESS && !IsAbsentError(listed));
}

InstallResult<RecordsRemoval> RemoveRecordsFolder(const std::string& dir) {
  switch (InspectPath(dir)) {
    case EntryKind::kMissing:
      return RecordsRemoval{RecordsLeft::kNoFolder, {}};
    case EntryKind::kDirectory:
      break;
    case EntryKind::kLink:
      return InstallError::Failure("the records folder " + dir + " is a link; it was left alone");
    default:
      return InstallError::Failure("the records folder " + dir + " is not a folder; it was left alone");
  }
  std::vector<std::string> records;
  // Starts as the outcome of a full removal and is changed below only when other entries keep the
  // folder.
  RecordsRemoval removal{RecordsLeft::kFolderRemoved, {}};
  const DWORD listed = forEachEntry(dir, [&](const std::string& name, DWORD attributes) {
    if (isPlainFile(attributes) && (IsRecordFileName(name) || IsTemporaryRecordFileName(name))) {
      records.push_back(name);
    } else {
      // Folders and links land here even under a record's name, so they are kept and named to the
      // user.
      removal.others.push_back(name);
    }
  });
  // Checked before the first deletion, so a listing that breaks off removes nothing. If the folder
  // vanished meanwhile, the steps below still end in kFolderRemoved.
  if (listed != ERROR_SUCCESS && !IsAbsentError(listed)) return fileFailure("list", dir, listed);
  for (const std::string& name : records) {
    const std::string path = JoinWindowsPath(dir, name);
    if (!deleteAnyFile(path)) {
      const DWORD error = LiveWindowsApi().GetLastError();
      // A record that someone else deleted first counts as removed. Another error stops here, with
      // the records before it already gone; a new run takes up the rest.
      if (!IsAbsentError(error)) return fileFailure("remove", path, error);
    }
  }
  if (!removal.others.empty()) {
    // The order of a listing depends on the file system; sorting gives the same message each time.
    std::sort(removal.others.begin(), removal.others.end());
    removal.left = RecordsLeft::kOthersKept;
    return removal;
  }
  // A file created after the listing makes this fail and is reported, not deleted.
  if (!RemoveFolderIfEmpty(dir)) {
    const DWORD error = LiveWindowsApi().GetLastError();
    if (!IsAbsentError(error)) return fileFailure("remove the folder", dir, error);
  }
  return removal;
}

}  // namespace ostrel

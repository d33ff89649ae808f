// The record store: one DPAPI-sealed file per slot in the storage directory,
// written through a restricted, flushed temporary file and one rename
// (ReplaceFile, replace_file_windows.h).
#include "internal/nativehost/windows/store_windows.h"

#include <string>
#include <utility>

#include "internal/nativehost/patterns.h"
#include "internal/nativehost/platform.h"
#include "internal/nativehost/secret.h"
#include "internal/nativehost/utf8.h"
#include "internal/nativehost/windows/read_file_windows.h"
#include "internal/nativehost/windows/replace_file_windows.h"
#include "internal/nativehost/windows/scoped_windows.h"
#include "internal/nativehost/windows/wide_text_windows.h"
#include "internal/nativehost/windows/win_api_windows.h"
#include "internal/nativehost/windows/windows_path.h"

namespace ostrel {
namespace {

HostError storageProblem(std::string_view message) { return problem(kStorageUnavailable, message); }

// A fresh random unsigned 32-bit number for a temporary file name. The names
// only need to differ between attempts and between processes (the exclusive
// creation settles collisions), so a generator seeded from the clock, the
// process identifier and an address is enough.
uint32_t temporaryNameNumber() {
  static uint64_t state = [] {
    LARGE_INTEGER counter{};
    (void)LiveWindowsApi().QueryPerformanceCounter(&counter);
    uint64_t seed = static_cast<uint64_t>(counter.QuadPart);
    seed ^= static_cast<uint64_t>(LiveWindowsApi().GetCurrentProcessId()) << 32;
    int local = 0;
    seed ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&local));
    return seed;
  }();
  // splitmix64 (Steele, Lea, Flood 2014).
  state += 0x9E3779B97F4A7C15ULL;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return static_cast<uint32_t>(z >> 32);
}

// Creates `path` and its missing parents with the security they inherit. An
// existing directory is accepted; an existing entry that is not a directory
// fails.
bool createDirectories(std::string_view path) {
  const std::optional<std::wstring> widePath = ToWide(path);
  if (!widePath) return false;
  WindowsApi& api = LiveWindowsApi();
  const DWORD attributes = api.GetFileAttributesW(widePath->c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;

  const std::string_view parent = ParentWindowsPath(path);
  if (!parent.empty() && !createDirectories(parent)) return false;
  if (api.CreateDirectoryW(widePath->c_str(), nullptr)) return true;
  // Another process may have made it in the meantime.
  const DWORD again = api.GetFileAttributesW(widePath->c_str());
  return again != INVALID_FILE_ATTRIBUTES && (again & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string RecordFilePath(std::string_view directory, std::string_view slot) {
  return JoinWindowsPath(StableDirectoryPath(directory), std::string(slot).append(kRecordFileSuffix));
}

windowsStore::windowsStore(std::string directory, std::string sid)
    : directory_(std::move(directory)), working_(StableDirectoryPath(directory_)), sid_(std::move(sid)) {}

std::string windowsStore::Name() const { return std::string(kWindowsStoreName); }

HostResult<void> windowsStore::Close() { return {}; }

HostResult<std::string> windowsStore::path(std::string_view slot) const {
  RETURN_IF_ERROR(ValidateSlot(slot));
  RETURN_IF_ERROR(windowsNoReparse(working_));
  std::string file = JoinWindowsPath(working_, std::string(slot).append(kRecordFileSuffix));
  RETURN_IF_ERROR(windowsNoReparse(file));
  return file;
}

HostResult<bool> windowsStore::Status(std::string_view slot) {
  ASSIGN_OR_RETURN(const std::string file, path(slot));
  const std::optional<std::wstring> wideFile = ToWide(file);
  if (!wideFile) return storageProblem(kMsgCannotInspectConnection);
  WindowsApi& api = LiveWindowsApi();
  const DWORD attributes = api.GetFileAttributesW(wideFile->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (IsAbsentError(api.GetLastError())) return false;
    return storageProblem(kMsgCannotInspectConnection);
  }
  constexpr DWORD kNotRegular = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;
  if ((attributes & kNotRegular) != 0) return storageProblem(kMsgCannotInspectConnection);
  return true;
}

HostResult<std::optional<SecretString>> windowsStore::Load(std::string_view slot) {
  ASSIGN_OR_RETURN(const std::string file, path(slot));
  const std::optional<std::wstring> wideFile = ToWide(file);
  if (!wideFile) return storageProblem(kMsgCannotOpenRecord);

  WindowsApi& api = LiveWindowsApi();
  // Sharing delete lets another process's save rename over the record file
  // while it is read; this read keeps the old whole file. A link is opened as
  // itself, never followed, and the file is judged again by the handle it is
  // read through: a link put in the record's place after the check above is
  // refused, not read.
  HANDLE raw = api.CreateFileW(wideFile->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    if (IsAbsentError(api.GetLastError())) return std::optional<SecretString>();
    return storageProblem(kMsgCannotOpenRecord);
  }
  const ScopedHandle handle = TakeHandle(raw);
  BY_HANDLE_FILE_INFORMATION opened{};
  if (!api.GetFileInformationByHandle(handle.get(), &opened)) return storageProblem(kMsgCannotOpenRecord);
  if ((opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return storageProblem(kMsgStorageLink);

  // One byte more than the limit tells an oversized file from a full one.
  SecretVector<uint8_t> sealed(kMaxRecordFileBytes + 1);
  const std::optional<std::size_t> total = ReadUpTo(handle.get(), sealed);
  if (!total || *total > kMaxRecordFileBytes) return storageProblem(kMsgRecordInvalid);

  ASSIGN_OR_RETURN(const SecretVector<uint8_t> unsealed,
                   dpapi(std::span<const uint8_t>(sealed.data(), *total), DpapiMode::kUnseal));
  if (!IsValidUTF8(std::span<const uint8_t>(unsealed))) return storageProblem(kMsgRecordInvalid);
  return std::optional<SecretString>(SecretString(unsealed.begin(), unsealed.end()));
}

HostResult<void> windowsStore::Save(std::string_view slot, std::string_view record) {
  ASSIGN_OR_RETURN(const std::string file, path(slot));
  // Converted already by the link check.
  if (!ToWide(file)) return storageProblem(kMsgInvalidStoragePath);

  if (!createDirectories(working_)) return storageProblem(kMsgCannotCreateStorage);
  RETURN_IF_ERROR(restrictDACL(working_, sid_, Inheritance::kFilesAndFolders));

  // The plaintext copy and the sealed bytes zero themselves on every way
  // out; ReplaceFile deletes its temporary file on every failure.
  const SecretVector<uint8_t> plaintext(record.begin(), record.end());
  ASSIGN_OR_RETURN(const SecretVector<uint8_t> sealed, dpapi(plaintext, DpapiMode::kSeal));

  // A "<prefix><random number>" name, created exclusively; the temporary
  // file gets the record files' access list before the first byte.
  const std::string prefix = JoinWindowsPath(working_, kTemporaryFilePrefix);
  std::optional<HostError> restrictError;
  ReplaceOptions options;
  options.temporaryName = [&] { return prefix + std::to_string(temporaryNameNumber()); };
  options.nameAttempts = kMaxTemporaryNameAttempts;
  options.beforeWrite = [&](const std::string& temporary) {
    auto restricted = restrictDACL(temporary, sid_, Inheritance::kNone);
    if (!restricted.ok()) restrictError = std::move(restricted).error();
    return restricted.ok();
  };
  auto replaced = ReplaceFile(file, sealed, options);
  if (replaced.ok()) return {};
  switch (replaced.error().step) {
    case ReplaceStep::kNoFreeName:
    case ReplaceStep::kCreate:
      return storageProblem(kMsgCannotCreateRecord);
    case ReplaceStep::kPrepare:
      return *restrictError;
    case ReplaceStep::kWrite:
      return storageProblem(kMsgCannotSaveRecord);
    case ReplaceStep::kFlush:
      return storageProblem(kMsgCannotFlushRecord);
    case ReplaceStep::kClose:
      return storageProblem(kMsgCannotFinishRecord);
    case ReplaceStep::kRename:
      break;
  }
  return storageProblem(kMsgCannotReplaceRecord);
}

HostResult<void> windowsStore::Delete(std::string_view slot) {
  ASSIGN_OR_RETURN(const std::string file, path(slot));
  const std::optional<std::wstring> wideFile = ToWide(file);
  if (!wideFile) return storageProblem(kMsgCannotRemoveRecord);

  WindowsApi& api = LiveWindowsApi();
  if (api.DeleteFileW(wideFile->c_str())) return {};
  DWORD error = api.GetLastError();
  // A directory in the slot's place (Status refuses it) would block the slot
  // for good; a delete clears it, but only when it is empty.
  if (api.RemoveDirectoryW(wideFile->c_str())) return {};
  const DWORD directoryError = api.GetLastError();
  // Both failed: what the entry is decides which failure counts, and a
  // read-only file gets its attribute cleared and one more deletion.
  const DWORD attributes = api.GetFileAttributesW(wideFile->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = api.GetLastError();
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = directoryError;
  } else if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
             api.SetFileAttributesW(wideFile->c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
    if (api.DeleteFileW(wideFile->c_str())) return {};
    error = api.GetLastError();
  }
  if (IsAbsentError(error)) return {};
  return storageProblem(kMsgCannotRemoveRecord);
}

HostResult<std::unique_ptr<Store>> NewStore(const HostConfig& config) {
  ASSIGN_OR_RETURN(std::string sid, currentSID());
  return std::unique_ptr<Store>(std::make_unique<windowsStore>(config.StorageDir, std::move(sid)));
}

}  // namespace ostrel

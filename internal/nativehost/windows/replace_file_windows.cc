// Replacing a file through a flushed temporary file and one rename.
#include "internal/nativehost/windows/replace_file_windows.h"

#include <algorithm>

#include "internal/nativehost/scope_exit.h"
#include "internal/nativehost/windows/scoped_windows.h"
#include "internal/nativehost/windows/wide_text_windows.h"

namespace ostrel {
namespace {

// Files are written in pieces that a DWORD count can hold.
constexpr std::size_t kWritePiece = 1 << 20;

// An open temporary file with its path in both forms: wide for the Windows calls, UTF-8 for the
// caller's beforeWrite.
struct TemporaryFile {
  ScopedHandle handle;
  std::wstring path;
  std::string utf8Path;
};

// Creates the first free name of the caller's, exclusively.
Result<TemporaryFile, ReplaceFailure> createTemporary(const ReplaceOptions& options) {
  WindowsApi& api = LiveWindowsApi();
  for (int attempt = 0; attempt < options.nameAttempts; ++attempt) {
    std::string utf8Path = options.temporaryName();
    std::wstring path = Wide(utf8Path);
    HANDLE raw = api.CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw != INVALID_HANDLE_VALUE) return TemporaryFile{TakeHandle(raw), std::move(path), std::move(utf8Path)};
    const DWORD error = api.GetLastError();
    // Another file has the name: not ours to touch, so the next name.
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return ReplaceFailure{ReplaceStep::kCreate, error};
  }
  // Also reached without a single try when nameAttempts is zero or less.
  return ReplaceFailure{ReplaceStep::kNoFreeName, ERROR_FILE_EXISTS};
}

// A span of 2.5 MiB goes out as 1048576, 1048576 and 524288 bytes. An empty span succeeds without
// a write, so the replacement is then an empty file.
bool writeAll(HANDLE file, std::span<const uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const auto piece = static_cast<DWORD>(std::min(bytes.size() - done, kWritePiece));
    DWORD written = 0;
    if (!LiveWindowsApi().WriteFile(file, bytes.data() + done, piece, &written, nullptr) || written != piece) {
      return false;
    }
    done += piece;
  }
  return true;
}

}  // namespace

Result<void, ReplaceFailure> ReplaceFile(const std::string& target, std::span<const uint8_t> bytes,
                                         const ReplaceOptions& options) {
  WindowsApi& api = LiveWindowsApi();
  ASSIGN_OR_RETURN(TemporaryFile temporary, createTemporary(options));
  bool renamed = false;
  // The handle is closed before the delete because the file was opened without sharing, and an
  // open handle would block it. A handle already closed counts as success in CloseNow.
  const ScopeExit removeTemporary([&] {
    if (renamed) return;
    (void)CloseNow(temporary.handle);
    (void)api.DeleteFileW(temporary.path.c_str());
  });
  // The error is read while the return value is built, before the guard's own close and delete can
  // overwrite it.
  auto failed = [&](ReplaceStep step) { return ReplaceFailure{step, api.GetLastError()}; };

  if (options.beforeWrite && !options.beforeWrite(temporary.utf8Path)) return ReplaceFailure{ReplaceStep::kPrepare, 0};
  if (!writeAll(temporary.handle.get(), bytes)) return failed(ReplaceStep::kWrite);
  if (!api.FlushFileBuffers(temporary.handle.get())) return failed(ReplaceStep::kFlush);
  // The rename needs the file closed: the handle does not share delete access, so MoveFileExW
  // would be refused while it is open.
  if (!CloseNow(temporary.handle)) return failed(ReplaceStep::kClose);

  const std::wstring wideTarget = Wide(target);
  if (!api.MoveFileExW(temporary.path.c_str(), wideTarget.c_str(), kReplaceFlags)) {
    // Saved before the callback runs, since its own Windows calls may change the last error.
    const DWORD error = api.GetLastError();
    if (!options.renameRefused || !options.renameRefused(error)) return ReplaceFailure{ReplaceStep::kRename, error};
    // One more try only; if it fails too, the caller gets this second error, not the first.
    if (!api.MoveFileExW(temporary.path.c_str(), wideTarget.c_str(), kReplaceFlags))
      return failed(ReplaceStep::kRename);
  }
  // Disarms the guard, as the temporary name no longer exists once the rename is done.
  renamed = true;
  return {};
}

}  // namespace ostrel

// The Windows program's pieces of the start-up (platform.h) that have no
// file of their own: the program's real folder, the "storage_dir" rule and
// "--install-linux".
#include <windows.h>

#include <optional>
#include <string>

#include "internal/nativehost/platform.h"
#include "internal/nativehost/windows/scoped_windows.h"
#include "internal/nativehost/windows/wide_text_windows.h"
#include "internal/nativehost/windows/windows_path.h"

namespace ostrel {
namespace {

// For people who try the Linux installation on Windows.
constexpr std::string_view kInstallLinuxText = "Use install-native.ps1 on Windows.\n";

// The real path of a file: every symbolic link and junction on it resolved.
std::optional<std::wstring> realPath(const std::wstring& path) {
  const ScopedHandle file = TakeHandle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file == nullptr) return std::nullopt;
  return ReadWideText([&](wchar_t* buffer, DWORD units) {
    return GetFinalPathNameByHandleW(file.get(), buffer, units, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
}

}  // namespace

Result<std::string, Error> RealProgramDirectory() {
  const std::optional<std::wstring> executable = ExecutablePath();
  if (!executable) return Error::Other("the executable's path cannot be found");
  const std::optional<std::wstring> real = realPath(*executable);
  if (!real) return Error::Other("the executable's links cannot be resolved");
  // Windows gives the resolved path with the long-path prefix.
  const std::string executableFile = WithoutLongPathPrefix(FromWide(*real));
  return std::string(DirectoryPart(executableFile));
}

bool IsValidStorageDir(std::string_view dir) { return IsValidWindowsStorageDir(dir); }

bool IsAbsolutePath(std::string_view path) { return IsAbsoluteWindowsPath(path); }

int InstallLinux(std::string_view) {
  ByteWriter& err = StandardError();
  (void)err.Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kInstallLinuxText.data()),
                                           kInstallLinuxText.size()));
  return 1;
}

}  // namespace ostrel

// The record store: one DPAPI-sealed file per slot in the storage directory,
// written through a restricted, flushed temporary file and one rename.
#include "internal/nativehost/store_windows.h"

#include <string>

#include "internal/nativehost/patterns.h"
#include "internal/nativehost/scoped_windows.h"
#include "internal/nativehost/utf8.h"
#include "internal/nativehost/win_api_windows.h"

namespace ostrel {
namespace {

HostError storageProblem(std::string_view message) { return problem(kStorageUnavailable, message); }

const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

bool isSeparator(char c) { return c == '\\' || c == '/'; }
bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// "Does not exist" for every existence question of the store.
bool isAbsentError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_NETPATH;
}

// Length of the drive or share prefix of a path whose separators are all '\':
// "C:", "\\server\share", "\\?\C:", "\\?\UNC\server\share"; 0 when none.
template <class Text>
std::size_t volumePrefixLength(const Text& path) {
  using Char = typename Text::value_type;
  const std::size_t n = path.size();
  auto isLetter = [](Char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (n >= 2 && path[1] == ':' && isLetter(path[0])) return 2;
  if (n < 3 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2])) return 0;
  // Skips one element starting at `i`; returns the index of the separator after it.
  auto element = [&](std::size_t i) {
    while (i < n && !isSeparator(path[i])) ++i;
    return i;
  };
  if ((path[2] == '?' || path[2] == '.') && n >= 4 && isSeparator(path[3])) {
    std::size_t end = element(4);
    const bool unc = end - 4 == 3 && (path[4] == 'U' || path[4] == 'u') && (path[5] == 'N' || path[5] == 'n') &&
                     (path[6] == 'C' || path[6] == 'c');
    if (!unc || end >= n) return end;
    end = element(end + 1);
    return end < n ? element(end + 1) : end;
  }
  // \\server\share
  std::size_t end = element(2);
  if (end >= n) return end;
  return element(end + 1);
}

// A fresh random unsigned 32-bit number for a temporary file name. The names
// only need to differ between attempts and between processes (the exclusive
// creation settles collisions), so a generator seeded from the clock, the
// process identifier and an address is enough.
uint32_t temporaryNameNumber() {
  static uint64_t state = [] {
    LARGE_INTEGER counter{};
    (void)windowsApi().QueryPerformanceCounter(&counter);
    uint64_t seed = static_cast<uint64_t>(counter.QuadPart);
    seed ^= static_cast<uint64_t>(windowsApi().GetCurrentProcessId()) << 32;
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
bool createDirectories(const std::u16string& path) {
  WindowsApi& api = windowsApi();
  const DWORD attributes = api.GetFileAttributesW(wide(path));
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;

  const std::size_t volume = volumePrefixLength(path);
  std::size_t end = path.size();
  while (end > volume && isSeparator(path[end - 1])) --end;  // trailing separators
  std::size_t start = end;
  while (start > volume && !isSeparator(path[start - 1])) --start;  // the last element
  if (start < end && start > volume) {
    // The parent: everything before the last element, less its separators,
    // keeping the root separator of "C:\".
    std::size_t parentEnd = start;
    while (parentEnd > volume + 1 && isSeparator(path[parentEnd - 1])) --parentEnd;
    if (!createDirectories(path.substr(0, parentEnd))) return false;
  }
  if (api.CreateDirectoryW(wide(path), nullptr)) return true;
  // Another process may have made it in the meantime.
  const DWORD again = api.GetFileAttributesW(wide(path));
  return again != INVALID_FILE_ATTRIBUTES && (again & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string cleanWindowsPath(std::string_view input) {
  std::string path(input);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  const std::size_t volume = volumePrefixLength(path);
  const bool rooted = volume < path.size() && path[volume] == '\\';

  std::vector<std::string_view> elements;
  const std::string_view rest = std::string_view(path).substr(volume);
  std::size_t i = 0;
  while (i < rest.size()) {
    if (rest[i] == '\\') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < rest.size() && rest[j] != '\\') ++j;
    const std::string_view element = rest.substr(i, j - i);
    i = j;
    if (element == ".") continue;
    if (element == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);  // a relative path keeps a leading ".."
      }
      continue;
    }
    elements.push_back(element);
  }

  std::string out = path.substr(0, volume);
  if (rooted) out.push_back('\\');
  for (std::size_t k = 0; k < elements.size(); ++k) {
    if (k > 0) out.push_back('\\');
    out.append(elements[k]);
  }
  if (out.empty()) return std::string(1, '.');
  return out;
}

std::string recordFilePath(std::string_view directory, std::string_view slot) {
  std::string joined(directory);
  if (joined.empty() || !isSeparator(joined.back())) joined.push_back('\\');
  joined.append(slot).append(kRecordFileSuffix);
  return cleanWindowsPath(joined);
}

windowsStore::windowsStore(std::string directory, std::string sid)
    : directory_(std::move(directory)), sid_(std::move(sid)) {}

std::string windowsStore::Name() const { return std::string(kWindowsStoreName); }

Result<void, HostError> windowsStore::Close() { return {}; }

HostResult<std::string> windowsStore::path(std::string_view slot) const {
  if (auto valid = ValidateSlot(slot); !valid) return valid.error();
  if (auto directory = windowsNoReparse(directory_); !directory) return directory.error();
  std::string file = recordFilePath(directory_, slot);
  if (auto checked = windowsNoReparse(file); !checked) return checked.error();
  return file;
}

HostResult<bool> windowsStore::Status(std::string_view slot) {
  HostResult<std::string> file = path(slot);
  if (!file) return file.error();
  std::optional<std::u16string> wfile = ToUTF16(*file);
  if (!wfile) return storageProblem(kMsgCannotInspectConnection);
  WindowsApi& api = windowsApi();
  const DWORD attributes = api.GetFileAttributesW(wide(*wfile));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (isAbsentError(api.GetLastError())) return false;
    return storageProblem(kMsgCannotInspectConnection);
  }
  constexpr DWORD kNotRegular = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;
  if ((attributes & kNotRegular) != 0) return storageProblem(kMsgCannotInspectConnection);
  return true;
}

HostResult<std::optional<std::string>> windowsStore::Load(std::string_view slot) {
  HostResult<std::string> file = path(slot);
  if (!file) return file.error();
  std::optional<std::u16string> wfile = ToUTF16(*file);
  if (!wfile) return storageProblem(kMsgCannotOpenRecord);

  WindowsApi& api = windowsApi();
  // Sharing delete lets another process's save rename over the record file
  // while it is read; this read keeps the old whole file.
  ScopedHandle handle(api.CreateFileW(wide(*wfile), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) {
    if (isAbsentError(api.GetLastError())) return std::optional<std::string>();
    return storageProblem(kMsgCannotOpenRecord);
  }

  // One byte more than the limit tells an oversized file from a full one.
  std::vector<uint8_t> sealed(kMaxRecordFileBytes + 1);
  ScopedWipe sealedWipe(sealed);
  std::size_t total = 0;
  while (total < sealed.size()) {
    DWORD got = 0;
    if (!api.ReadFile(handle.get(), sealed.data() + total, static_cast<DWORD>(sealed.size() - total), &got,
                      nullptr)) {
      return storageProblem(kMsgRecordInvalid);
    }
    if (got == 0) break;
    total += got;
  }
  if (total > kMaxRecordFileBytes) return storageProblem(kMsgRecordInvalid);

  HostResult<std::vector<uint8_t>> unsealed = dpapi(std::span<const uint8_t>(sealed.data(), total), DpapiMode::kUnseal);
  if (!unsealed) return unsealed.error();
  ScopedWipe unsealedWipe(*unsealed);
  if (!IsValidUTF8(std::span<const uint8_t>(*unsealed))) return storageProblem(kMsgRecordInvalid);
  return std::optional<std::string>(std::string(unsealed->begin(), unsealed->end()));
  // The unsealed bytes are zeroed, then the file is closed.
}

Result<void, HostError> windowsStore::Save(std::string_view slot, std::string_view record) {
  HostResult<std::string> file = path(slot);
  if (!file) return file.error();
  std::optional<std::u16string> wfile = ToUTF16(*file);
  std::optional<std::u16string> wdirectory = ToUTF16(directory_);
  // Both converted already in the link checks.
  if (!wfile || !wdirectory) return storageProblem(kMsgInvalidStoragePath);

  if (!createDirectories(*wdirectory)) return storageProblem(kMsgCannotCreateStorage);
  if (auto restricted = restrictDACL(directory_, sid_, true); !restricted) return restricted.error();

  std::vector<uint8_t> plaintext(record.begin(), record.end());
  ScopedWipe plaintextWipe(plaintext);
  HostResult<std::vector<uint8_t>> sealedResult = dpapi(plaintext, DpapiMode::kSeal);
  if (!sealedResult) return sealedResult.error();
  std::vector<uint8_t> sealed = std::move(sealedResult).value();
  ScopedWipe sealedWipe(sealed);

  std::string prefix = directory_;
  if (prefix.empty() || !isSeparator(prefix.back())) prefix.push_back('\\');
  prefix.append(kTemporaryFilePrefix);

  WindowsApi& api = windowsApi();
  std::optional<ScopedTemporaryFile> temporary;
  std::string temporaryName;
  for (int attempt = 0; attempt < kMaxTemporaryNameAttempts && !temporary; ++attempt) {
    temporaryName = prefix + std::to_string(temporaryNameNumber());
    std::optional<std::u16string> wname = ToUTF16(temporaryName);
    if (!wname) return storageProblem(kMsgCannotCreateRecord);
    HANDLE handle = api.CreateFileW(wide(*wname), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      temporary.emplace(handle, std::move(*wname));
      break;
    }
    const DWORD error = api.GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  if (!temporary) return storageProblem(kMsgCannotCreateRecord);

  if (auto restricted = restrictDACL(temporaryName, sid_, false); !restricted) return restricted.error();

  DWORD written = 0;
  if (!api.WriteFile(temporary->handle(), sealed.data(), static_cast<DWORD>(sealed.size()), &written, nullptr) ||
      written != sealed.size()) {
    return storageProblem(kMsgCannotSaveRecord);
  }
  if (!api.FlushFileBuffers(temporary->handle())) return storageProblem(kMsgCannotFlushRecord);
  if (!temporary->Close()) return storageProblem(kMsgCannotFinishRecord);
  if (!api.MoveFileExW(wide(temporary->name()), wide(*wfile), MOVEFILE_REPLACE_EXISTING)) {
    return storageProblem(kMsgCannotReplaceRecord);
  }
  return {};
  // Clean-up, in this order: the temporary file closed (a no-op now) and
  // deleted by name (nothing is there after the rename), the sealed bytes
  // zeroed, the plaintext copy zeroed.
}

Result<void, HostError> windowsStore::Delete(std::string_view slot) {
  HostResult<std::string> file = path(slot);
  if (!file) return file.error();
  std::optional<std::u16string> wfile = ToUTF16(*file);
  if (!wfile) return storageProblem(kMsgCannotRemoveRecord);

  WindowsApi& api = windowsApi();
  if (api.DeleteFileW(wide(*wfile))) return {};
  DWORD error = api.GetLastError();
  if (api.RemoveDirectoryW(wide(*wfile))) return {};
  const DWORD directoryError = api.GetLastError();
  // Both failed: what the entry is decides which failure counts, and a
  // read-only file gets its attribute cleared and one more deletion.
  const DWORD attributes = api.GetFileAttributesW(wide(*wfile));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = api.GetLastError();
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = directoryError;
  } else if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
             api.SetFileAttributesW(wide(*wfile), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
    if (api.DeleteFileW(wide(*wfile))) return {};
    error = api.GetLastError();
  }
  if (isAbsentError(error)) return {};
  return storageProblem(kMsgCannotRemoveRecord);
}

HostResult<std::unique_ptr<Store>> NewStore(const HostConfig& config) {
  HostResult<std::string> sid = currentSID();
  if (!sid) return sid.error();
  return std::unique_ptr<Store>(std::make_unique<windowsStore>(config.StorageDir, std::move(sid).value()));
}

}  // namespace ostrel

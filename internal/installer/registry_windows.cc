/*
 * Reads, writes and deletes the per-user registry value that tells a browser where the host
 * manifest lies. All three operations take the key path from InfoFor and open it below
 * HKEY_CURRENT_USER; failures carry the key's printable name and the status through
 * registryFailure. Reading keeps an absent key apart from a key without a usable string, and
 * deleting climbs from the host's key towards Software while the parents are empty.
 */
#include "internal/installer/registry_windows.h"

#include <windows.h>

#include "internal/installer/support_windows.h"
#include "internal/nativehost/windows_path.h"

namespace ostrel {
namespace {

// Parents are removed up to, not including, this key.
constexpr std::string_view kSoftwareKey = "Software";

// Registry calls return their error code directly, so callers pass `status` and not
// GetLastError().
InstallError registryFailure(std::string_view what, Browser browser, LSTATUS status) {
  return InstallError::Failure("cannot " + std::string(what) + " " + RegistrationKeyText(browser) +
                               WindowsErrorSuffix(static_cast<DWORD>(status)));
}

// True when the key exists and holds neither values nor subkeys.
bool isEmptyKey(const std::wstring& subkey) {
  HKEY raw = nullptr;
  // A key that cannot be opened or queried counts as not empty, so DeleteRegistration leaves it
  // alone.
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, &raw) !=
      ERROR_SUCCESS) {
    return false;
  }
  ScopedRegKey key(raw);
  DWORD subkeys = 0, values = 0;
  if (::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return subkeys == 0 && values == 0;
}

}  // namespace

std::string RegistrationKeyText(Browser browser) { return "HKCU\\" + std::string(InfoFor(browser).registryKey); }

InstallResult<std::optional<std::string>> ReadRegistration(Browser browser) {
  HKEY raw = nullptr;
  LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, Wide(InfoFor(browser).registryKey).c_str(), 0,
                                   KEY_QUERY_VALUE, &raw);
  if (status == ERROR_FILE_NOT_FOUND) return std::optional<std::string>();
  if (status != ERROR_SUCCESS) return registryFailure("read", browser, status);
  ScopedRegKey key(raw);

  // RRF_NOEXPAND keeps %NAME% references in a REG_EXPAND_SZ value as written.
  constexpr DWORD kStringTypes = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  DWORD bytes = 0;
  // With no buffer the call only reports the size needed, in bytes.
  status = ::RegGetValueW(key.get(), nullptr, nullptr, kStringTypes, nullptr, nullptr, &bytes);
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_UNSUPPORTED_TYPE) return std::optional<std::string>("");
  if (status != ERROR_SUCCESS) return registryFailure("read", browser, status);
  // The value may change between the two calls; try again with the new size.
  for (int attempt = 0; attempt < 4; ++attempt) {
    // One spare unit is added: 42 bytes give 22 units, so 44 bytes are offered.
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    status = ::RegGetValueW(key.get(), nullptr, nullptr, kStringTypes, nullptr, value.data(), &size);
    if (status == ERROR_MORE_DATA) {
      bytes = size;
      continue;
    }
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_UNSUPPORTED_TYPE) return std::optional<std::string>("");
    if (status != ERROR_SUCCESS) return registryFailure("read", browser, status);
    // `size` is in bytes and counts the terminating zero, which the loop below then drops.
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return std::optional<std::string>(FromWide(value));
  }
  // Reached only when the value outgrew the buffer four times in a row.
  return registryFailure("read", browser, ERROR_MORE_DATA);
}

Result<void, InstallError> WriteRegistration(Browser browser, const std::string& manifest) {
  HKEY raw = nullptr;
  LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, Wide(InfoFor(browser).registryKey).c_str(), 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &raw, nullptr);
  if (status != ERROR_SUCCESS) return registryFailure("create", browser, status);
  ScopedRegKey key(raw);
  const std::wstring value = Wide(manifest);
  const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));  // with the terminating zero
  status = ::RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
  if (status != ERROR_SUCCESS) return registryFailure("set", browser, status);
  // Waits until the change is on disk; if this fails, the value stays set although an error is
  // returned.
  status = ::RegFlushKey(key.get());
  if (status != ERROR_SUCCESS) return registryFailure("save", browser, status);
  return {};
}

Result<void, InstallError> DeleteRegistration(Browser browser) {
  std::string subkey(InfoFor(browser).registryKey);
  const LSTATUS status = ::RegDeleteKeyW(HKEY_CURRENT_USER, Wide(subkey).c_str());
  // An absent key is no error, and its parents are still tidied.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return registryFailure("remove", browser, status);
  // Parents left empty go too: the installer may have created them.
  for (subkey = std::string(ParentWindowsPath(subkey)); !subkey.empty() && !SameWindowsPath(subkey, kSoftwareKey);
       subkey = std::string(ParentWindowsPath(subkey))) {
    const std::wstring wide = Wide(subkey);
    // For Software\A\B\C this tries Software\A\B, then Software\A. The first parent that is in use
    // or cannot be deleted ends the climb, and the call still succeeds.
    if (!isEmptyKey(wide) || ::RegDeleteKeyW(HKEY_CURRENT_USER, wide.c_str()) != ERROR_SUCCESS) break;
  }
  return {};
}

}  // namespace ostrel

/*
 * Reads a browser's native-messaging policies from one registry key: a DWORD value and two lists,
 * each list being the values of a subkey. ReadNativeMessagingPolicy opens the key and passes it to
 * readDword and readList. Both return an empty optional for what is not set and an InstallError
 * when the registry refuses the read. The key's name goes along only for the error text.
 */
#include "internal/installer/windows/policy_windows.h"

#include <string>
#include <vector>

#include "internal/installer/windows/error_text_windows.h"
#include "internal/installer/windows/registry_windows.h"
#include "internal/nativehost/windows/win_api_windows.h"

namespace ostrel {
namespace {

InstallError policyFailure(std::string_view key, LSTATUS status) {
  return InstallError::Failure("cannot read the browser policy key " + std::string(key) +
                               WindowsErrorSuffix(static_cast<DWORD>(status)));
}

// Opens `subkey` for reading; ERROR_FILE_NOT_FOUND when absent.
LSTATUS openForReading(HKEY root, const std::string& subkey, ScopedRegKey& key) {
  HKEY raw = nullptr;
  const LSTATUS status = ::RegOpenKeyExW(root, Wide(subkey).c_str(), 0, KEY_READ, &raw);
  // The handle is taken over only on success; otherwise `key` ends up empty.
  key.reset(status == ERROR_SUCCESS ? raw : nullptr);
  return status;
}

InstallResult<std::optional<uint32_t>> readDword(HKEY key, const std::string& keyName, std::string_view name) {
  DWORD type = REG_NONE, value = 0, size = sizeof(value);
  const LSTATUS status = ::RegQueryValueExW(key, Wide(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                            &size);
  // ERROR_MORE_DATA means the value is longer than four bytes, so it cannot be a DWORD. The type
  // is checked as well: the REG_SZ "1" fills exactly four bytes with its terminator.
  if (status == ERROR_FILE_NOT_FOUND || (status == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof(value))) ||
      status == ERROR_MORE_DATA) {
    return std::optional<uint32_t>();
  }
  if (status != ERROR_SUCCESS) return policyFailure(keyName, status);
  return std::optional<uint32_t>(value);
}

// The string values of the list policy's subkey, in the order listed.
InstallResult<std::optional<std::vector<std::string>>> readList(HKEY key, const std::string& keyName,
                                                                std::string_view name) {
  ScopedRegKey list;
  const std::string listName = keyName + "\\" + std::string(name);
  LSTATUS status = openForReading(key, std::string(name), list);
  // An absent subkey gives an empty optional, while a subkey without values gives an empty list.
  if (status == ERROR_FILE_NOT_FOUND) return std::optional<std::vector<std::string>>();
  if (status != ERROR_SUCCESS) return policyFailure(listName, status);
  DWORD count = 0, longestName = 0, longestData = 0;
  status = ::RegQueryInfoKeyW(list.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longestName,
                              &longestData, nullptr, nullptr);
  if (status != ERROR_SUCCESS) return policyFailure(listName, status);
  std::vector<std::string> texts;
  // The reported name length leaves out the terminator, hence the extra unit.
  std::wstring valueName(longestName + 1, L'\0');
  // The data length is in bytes and the division rounds down: 7 bytes give 3 + 1 units, room for
  // 8.
  std::vector<wchar_t> data(longestData / sizeof(wchar_t) + 1);
  for (DWORD i = 0; i < count && i < kMaxPolicyListEntries; ++i) {
    // RegEnumValueW overwrites both sizes with what it used, so they are set anew for each value.
    DWORD nameUnits = static_cast<DWORD>(valueName.size()), type = REG_NONE;
    DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    status = ::RegEnumValueW(list.get(), i, valueName.data(), &nameUnits, nullptr, &type,
                             reinterpret_cast<BYTE*>(data.data()), &bytes);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA) continue;  // grew while read: not a name the host's
    if (status != ERROR_SUCCESS) return policyFailure(listName, status);
    if (type != REG_SZ) continue;
    // Registry strings may be stored with or without a terminator, so the length comes from
    // `bytes` and trailing nulls are cut.
    std::wstring text(data.data(), bytes / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    texts.push_back(FromWide(text));
  }
  return std::optional<std::vector<std::string>>(std::move(texts));
}

}  // namespace

InstallResult<NativeMessagingPolicy> ReadNativeMessagingPolicy(HKEY root, std::string_view policyKey) {
  const std::string keyName(policyKey);
  ScopedRegKey key;
  const LSTATUS status = openForReading(root, keyName, key);
  if (status == ERROR_FILE_NOT_FOUND) return NativeMessagingPolicy{};
  if (status != ERROR_SUCCESS) return policyFailure(keyName, status);
  NativeMessagingPolicy policy;
  // The first read that fails ends the function, so a caller does not get a half-filled policy.
  ASSIGN_OR_RETURN(policy.userLevelHosts, readDword(key.get(), keyName, kUserLevelHostsPolicy));
  ASSIGN_OR_RETURN(policy.blocklist, readList(key.get(), keyName, kBlocklistPolicy));
  ASSIGN_OR_RETURN(policy.allowlist, readList(key.get(), keyName, kAllowlistPolicy));
  return policy;
}

}  // namespace ostrel

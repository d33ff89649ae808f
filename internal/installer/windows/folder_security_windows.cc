/*
 * Reads who owns a folder and hands a folder over to one account, with accounts passed as SID
 * text. CurrentUserSid supplies such a text, FolderFactsOf pairs a path's kind with its owner from
 * OwnerOf, and SecureFolder sets the owner and then the access list. SIDs and descriptors that
 * Windows allocates are held by scoped owners, so early returns release them too.
 */
#include "internal/installer/windows/folder_security_windows.h"

#include "internal/installer/windows/error_text_windows.h"
#include "internal/installer/windows/install_files_windows.h"
#include "internal/installer/windows/installer_api_windows.h"
#include "internal/nativehost/windows/scoped_windows.h"
#include "internal/nativehost/windows/security_windows.h"
#include "internal/nativehost/windows/win_api_windows.h"

namespace ostrel {

InstallResult<std::string> CurrentUserSid() {
  auto sid = currentSID();
  if (!sid.ok()) return InstallError::Failure("cannot identify the current Windows account: " + sid.error().Message());
  return std::move(sid).value();
}

std::optional<std::string> OwnerOf(const std::string& path) {
  WindowsApi& api = LiveWindowsApi();
  std::wstring wide = Wide(path);
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR rawDescriptor = nullptr;
  const DWORD status = LiveInstallerApi().GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                                                                OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                                                nullptr, &rawDescriptor);
  // `owner` points into this descriptor, so the descriptor must live until the SID has been
  // converted to text.
  const ScopedLocalAlloc<void> descriptor = TakeLocalAlloc(rawDescriptor);
  if (status != ERROR_SUCCESS || owner == nullptr) return std::nullopt;
  LPWSTR rawText = nullptr;
  const BOOL converted = api.ConvertSidToStringSidW(owner, &rawText);
  const ScopedLocalAlloc<wchar_t> text = TakeLocalAlloc(rawText);
  if (!converted || text == nullptr) return std::nullopt;
  return FromWide(text.get());
}

FolderFacts FolderFactsOf(const std::string& path) {
  FolderFacts facts{InspectPath(path), std::nullopt};
  // A missing ownerSid means either that the path is no directory or that its owner could not be
  // read.
  if (facts.kind == EntryKind::kDirectory) facts.ownerSid = OwnerOf(path);
  return facts;
}

Result<void, InstallError> SecureFolder(const std::string& path, std::string_view sid) {
  WindowsApi& api = LiveWindowsApi();
  PSID rawSid = nullptr;
  const BOOL converted = LiveInstallerApi().ConvertStringSidToSidW(Wide(sid).c_str(), &rawSid);
  const ScopedLocalAlloc<void> owner = TakeLocalAlloc(rawSid);
  if (!converted || owner == nullptr) {
    return InstallError::Failure("cannot make the current account the owner of " + path +
                                 WindowsErrorSuffix(api.GetLastError()));
  }
  std::wstring wide = Wide(path);
  // This call returns its error code, so the message uses `status`. Only the owner changes here;
  // the access list comes next.
  const DWORD status = api.SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner.get(),
                                                 nullptr, nullptr, nullptr);
  if (status != ERROR_SUCCESS) {
    return InstallError::Failure("cannot make the current account the owner of " + path + WindowsErrorSuffix(status));
  }
  // If this step fails, the new owner stays in place: nothing is rolled back.
  if (auto restricted = restrictDACL(path, sid, Inheritance::kFilesAndFolders); !restricted.ok()) {
    return InstallError::Failure("cannot protect " + path + ": " + restricted.error().Message());
  }
  return {};
}

}  // namespace ostrel

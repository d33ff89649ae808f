// The current user's SID, the link check on storage paths, and the access
// lists of the storage directory and the record files.
#include <cstring>

#include "internal/nativehost/scoped_windows.h"
#include "internal/nativehost/store_windows.h"
#include "internal/nativehost/utf8.h"
#include "internal/nativehost/win_api_windows.h"

namespace ostrel {
namespace {

HostError storageProblem(std::string_view message) { return problem(kStorageUnavailable, message); }

const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

}  // namespace

HostResult<std::string> currentSID() {
  WindowsApi& api = windowsApi();
  HANDLE process = api.GetCurrentProcess();  // a pseudo handle, never closed
  ScopedHandle token;
  if (!api.OpenProcessToken(process, TOKEN_QUERY, token.receive())) {
    return storageProblem(kMsgCannotIdentifyAccount);
  }

  // The size probe fails by design (insufficient buffer); only the size counts.
  DWORD needed = 0;
  (void)api.GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
  if (needed < kMinTokenUserBytes || needed > kMaxTokenUserBytes) {
    return storageProblem(kMsgCannotIdentifyAccount);
  }
  // Pointer-aligned storage for the TOKEN_USER record.
  std::vector<void*> buffer((needed + sizeof(void*) - 1) / sizeof(void*));
  if (!api.GetTokenInformation(token.get(), TokenUser, buffer.data(), needed, &needed)) {
    return storageProblem(kMsgCannotIdentifyAccount);
  }
  // TOKEN_USER starts with User.Sid.
  PSID sid = buffer[0];

  ScopedLocalAlloc<LPWSTR> text;
  if (!api.ConvertSidToStringSidW(sid, text.receive()) || text.get() == nullptr) {
    return storageProblem(kMsgCannotIdentifyAccount);
  }
  std::size_t length = 0;
  while (length < kMaxSidStringUnits && text.get()[length] != L'\0') ++length;
  if (length == kMaxSidStringUnits) return storageProblem(kMsgAccountIdInvalid);
  return FromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(text.get()), length));
  // text is released, then the token is closed.
}

Result<void, HostError> windowsNoReparse(std::string_view path) {
  std::optional<std::u16string> wpath = ToUTF16(path);
  if (!wpath) return storageProblem(kMsgInvalidStoragePath);
  WindowsApi& api = windowsApi();
  const DWORD attributes = api.GetFileAttributesW(wide(*wpath));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = api.GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return storageProblem(kMsgCannotInspectStorage);
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return storageProblem(kMsgStorageLink);
  return {};
}

std::string accessListText(std::string_view sid, bool inheritable) {
  const std::string_view flags = inheritable ? "OICI" : "";
  std::string text = "D:P(A;";
  text.append(flags).append(";FA;;;").append(sid).append(")(A;").append(flags).append(";FA;;;SY)");
  return text;
}

Result<void, HostError> restrictDACL(std::string_view path, std::string_view sid, bool inheritable) {
  WindowsApi& api = windowsApi();
  std::optional<std::u16string> sddl = ToUTF16(accessListText(sid, inheritable));
  if (!sddl) return storageProblem(kMsgCannotBuildPermissions);

  ScopedLocalAlloc<PSECURITY_DESCRIPTOR> descriptor;
  if (!api.ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(*sddl), SDDL_REVISION_1,
                                                                 descriptor.receive(), nullptr)) {
    return storageProblem(kMsgCannotBuildPermissions);
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!api.GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted) || !present ||
      dacl == nullptr) {
    return storageProblem(kMsgCannotBuildPermissions);
  }

  std::optional<std::u16string> wpath = ToUTF16(path);
  if (!wpath) return storageProblem(kMsgInvalidStoragePath);
  const DWORD status = api.SetNamedSecurityInfoW(
      reinterpret_cast<wchar_t*>(wpath->data()), SE_FILE_OBJECT,
      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr);
  if (status != ERROR_SUCCESS) return storageProblem(kMsgCannotRestrictPermissions);
  return {};
}

}  // namespace ostrel

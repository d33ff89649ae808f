// The current user's SID, the link check on storage paths, and the access
// lists of the storage directory and the record files.
#include "internal/nativehost/windows/security_windows.h"

#include <cstring>
#include <vector>

#include "internal/nativehost/windows/scoped_windows.h"
#include "internal/nativehost/windows/wide_text_windows.h"
#include "internal/nativehost/windows/win_api_windows.h"

namespace ostrel {
namespace {

// Gives every failure here the same code, so callers can tell them apart by message only.
HostError storageProblem(std::string_view message) { return problem(kStorageUnavailable, message); }

}  // namespace

// Goes from the process token to its TOKEN_USER record, then to the SID inside it and its text
// form.
HostResult<std::string> currentSID() {
  WindowsApi& api = LiveWindowsApi();
  HANDLE process = api.GetCurrentProcess();  // a pseudo handle, never closed
  HANDLE rawToken = nullptr;
  if (!api.OpenProcessToken(process, TOKEN_QUERY, &rawToken)) return storageProblem(kMsgCannotIdentifyAccount);
  const ScopedHandle token = TakeHandle(rawToken);

  // The size probe fails by design (insufficient buffer); only the size counts.
  DWORD needed = 0;
  (void)api.GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
  // needed stays 0 if the probe reports nothing, and is refused here. The lower bound also
  // guarantees that buffer has a first element to read the SID pointer from; the upper one limits
  // the allocation.
  if (needed < kMinTokenUserBytes || needed > kMaxTokenUserBytes) {
    return storageProblem(kMsgCannotIdentifyAccount);
  }
  // Pointer-aligned storage for the TOKEN_USER record.
  std::vector<void*> buffer((needed + sizeof(void*) - 1) / sizeof(void*));
  // With 8-byte pointers, a size of 44 was rounded up to 6 elements, 48 bytes. The SID itself lies
  // in this buffer too, so the buffer must outlive the conversion to text.
  if (!api.GetTokenInformation(token.get(), TokenUser, buffer.data(), needed, &needed)) {
    return storageProblem(kMsgCannotIdentifyAccount);
  }
  // TOKEN_USER starts with User.Sid.
  PSID sid = buffer[0];

  LPWSTR rawText = nullptr;
  const BOOL converted = api.ConvertSidToStringSidW(sid, &rawText);
  // Owned before the result is checked, so the text is freed on every return; a null pointer is
  // never passed to LocalFree.
  const ScopedLocalAlloc<wchar_t> text = TakeLocalAlloc(rawText);
  if (!converted || text == nullptr) return storageProblem(kMsgCannotIdentifyAccount);
  std::size_t length = 0;
  while (length < kMaxSidStringUnits && text.get()[length] != L'\0') ++length;
  // Reaching the limit means no terminator among the first 256 units, so the longest accepted text
  // has 255.
  if (length == kMaxSidStringUnits) return storageProblem(kMsgAccountIdInvalid);
  return FromWide(std::wstring_view(text.get(), length));
}

HostResult<void> windowsNoReparse(std::string_view path) {
  const std::optional<std::wstring> widePath = ToWide(path);
  if (!widePath) return storageProblem(kMsgInvalidStoragePath);
  WindowsApi& api = LiveWindowsApi();
  // For a link this gives the attributes of the link itself, not those of its target.
  const DWORD attributes = api.GetFileAttributesW(widePath->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = api.GetLastError();
    // An absent entry is no link, so a path can be checked before anything is created there.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return storageProblem(kMsgCannotInspectStorage);
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return storageProblem(kMsgStorageLink);
  // Judged again by an opened handle: the entry itself, never what a link
  // there points to (Wine reports links by name only, Windows by both).
  HANDLE raw = api.CreateFileW(widePath->c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    const DWORD error = api.GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};  // gone meanwhile
    return storageProblem(kMsgCannotInspectStorage);
  }
  // The open used backup semantics because CreateFileW opens directories only with that flag, and
  // the path may name one.
  const ScopedHandle entry = TakeHandle(raw);
  BY_HANDLE_FILE_INFORMATION opened{};
  if (!api.GetFileInformationByHandle(entry.get(), &opened)) return storageProblem(kMsgCannotInspectStorage);
  if ((opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return storageProblem(kMsgStorageLink);
  return {};
}

// For the SID S-1-5-21-7, kFilesAndFolders gives "D:P(A;OICI;FA;;;S-1-5-21-7)(A;OICI;FA;;;SY)" and
// kNone gives "D:P(A;;FA;;;S-1-5-21-7)(A;;FA;;;SY)". The P protects the list from inheritance.
std::string AccessListText(std::string_view sid, Inheritance inheritance) {
  const std::string_view flags = inheritance == Inheritance::kFilesAndFolders ? "OICI" : "";
  std::string text = "D:P(A;";
  text.append(flags).append(";FA;;;").append(sid).append(")(A;").append(flags).append(";FA;;;SY)");
  return text;
}

HostResult<void> restrictDACL(std::string_view path, std::string_view sid, Inheritance inheritance) {
  WindowsApi& api = LiveWindowsApi();
  const std::optional<std::wstring> sddl = ToWide(AccessListText(sid, inheritance));
  if (!sddl) return storageProblem(kMsgCannotBuildPermissions);

  PSECURITY_DESCRIPTOR rawDescriptor = nullptr;
  const BOOL built = api.ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1,
                                                                              &rawDescriptor, nullptr);
  // dacl below points into this descriptor, so the owner has to live until SetNamedSecurityInfoW
  // has returned.
  const ScopedLocalAlloc<void> descriptor = TakeLocalAlloc(rawDescriptor);
  if (!built) return storageProblem(kMsgCannotBuildPermissions);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  // A missing or null list must stop here: Windows takes a null DACL as full access for everyone.
  if (!api.GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted) || !present || dacl == nullptr) {
    return storageProblem(kMsgCannotBuildPermissions);
  }

  // Not const, because SetNamedSecurityInfoW takes the name as a mutable pointer.
  std::optional<std::wstring> widePath = ToWide(path);
  if (!widePath) return storageProblem(kMsgInvalidStoragePath);
  const DWORD status = api.SetNamedSecurityInfoW(widePath->data(), SE_FILE_OBJECT,
                                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                 nullptr, nullptr, dacl, nullptr);
  // This call returns its error code directly, so GetLastError is not consulted.
  if (status != ERROR_SUCCESS) return storageProblem(kMsgCannotRestrictPermissions);
  return {};
}

}  // namespace ostrel

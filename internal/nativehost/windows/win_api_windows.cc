/*
 * Fills the one mutable table through which the storage code calls Windows. A lazy entry's first
 * call goes through LookUpSystemFunction to SystemLibrary::Find, which loads the DLL if needed and
 * resolves the name; the entry then keeps the address in its own static. A lookup that throws
 * leaves that static unset, so the next call tries again.
 */
#include "internal/nativehost/windows/win_api_windows.h"

#include <cstddef>

namespace ostrel {

FARPROC SystemLibrary::Find(const char* function) {
  if (module_ == nullptr) {
    // The module is never freed, so the addresses that entries keep stay valid while the process
    // runs.
    module_ = ::LoadLibraryExW(name_, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module_ == nullptr) throw WindowsFunctionMissing();
  }
  FARPROC address = ::GetProcAddress(module_, function);
  if (address == nullptr) throw WindowsFunctionMissing();
  return address;
}

SystemLibrary& Kernel32Library() {
  static SystemLibrary library(L"kernel32.dll");
  return library;
}

SystemLibrary& Advapi32Library() {
  static SystemLibrary library(L"advapi32.dll");
  return library;
}

SystemLibrary& Crypt32Library() {
  static SystemLibrary library(L"crypt32.dll");
  return library;
}

FARPROC LookUpSystemFunction(SystemLibrary& (*library)(), const char* function) {
  // The release functions are found before the first looked-up call, so
  // before anything is acquired: a missing one is reported here, never from
  // a scoped owner's destructor (where a throw could not reach the guard).
  static const bool kReleaseFound = (Kernel32Library().Find("CloseHandle"), Kernel32Library().Find("LocalFree"), true);
  (void)kReleaseFound;
  return library().Find(function);
}

namespace {

// The values are positional and must follow WindowsApi's member order. DeleteFileW and
// RemoveDirectoryW have the same type, so swapping them would still compile.
WindowsApi liveApi = {
    OSTREL_LAZY(Kernel32Library, GetCurrentProcess),
    OSTREL_LAZY(Kernel32Library, CloseHandle),
    OSTREL_LAZY(Kernel32Library, GetFileAttributesW),
    OSTREL_LAZY(Kernel32Library, LocalFree),
    OSTREL_LAZY(Advapi32Library, OpenProcessToken),
    OSTREL_LAZY(Advapi32Library, GetTokenInformation),
    OSTREL_LAZY(Advapi32Library, ConvertSidToStringSidW),
    OSTREL_LAZY(Advapi32Library, ConvertStringSecurityDescriptorToSecurityDescriptorW),
    OSTREL_LAZY(Advapi32Library, GetSecurityDescriptorDacl),
    OSTREL_LAZY(Advapi32Library, SetNamedSecurityInfoW),
    OSTREL_LAZY(Crypt32Library, CryptProtectData),
    OSTREL_LAZY(Crypt32Library, CryptUnprotectData),

    &::GetLastError,
    &::CreateDirectoryW,
    &::CreateFileW,
    &::ReadFile,
    &::WriteFile,
    &::FlushFileBuffers,
    &::MoveFileExW,
    &::DeleteFileW,
    &::RemoveDirectoryW,
    &::SetFileAttributesW,
    &::GetFileInformationByHandle,
    &::QueryPerformanceCounter,
    &::GetCurrentProcessId,
};

}  // namespace

// Returns a reference, so a ScopedApiOverride also reaches callers that already hold the table.
WindowsApi& LiveWindowsApi() { return liveApi; }

}  // namespace ostrel

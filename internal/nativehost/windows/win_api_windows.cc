#include "internal/nativehost/windows/win_api_windows.h"

#include <cstddef>

namespace ostrel {

FARPROC SystemLibrary::Find(const char* function) {
  if (module_ == nullptr) {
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

namespace {

FARPROC lookUp(SystemLibrary& (*library)(), const char* function) {
  // The release functions are found before the first looked-up call, so
  // before anything is acquired: a missing one is reported here, never from
  // a scoped owner's destructor (where a throw could not reach the guard).
  static const bool releaseFound =
      (Kernel32Library().Find("CloseHandle"), Kernel32Library().Find("LocalFree"), true);
  (void)releaseFound;
  return library().Find(function);
}

// A function name usable as a template argument.
template <std::size_t N>
struct FunctionName {
  constexpr FunctionName(const char (&text)[N]) {  // NOLINT: implicit by design
    for (std::size_t i = 0; i < N; ++i) value[i] = text[i];
  }
  char value[N];
};

// The table's first value for a looked-up function: finds the real function
// on the first call (and keeps it), then forwards every call to it.
template <SystemLibrary& (*Library)(), FunctionName Name, class Fn>
struct Lazy;

template <SystemLibrary& (*Library)(), FunctionName Name, class R, class... Args>
struct Lazy<Library, Name, R(WINAPI*)(Args...)> {
  static R WINAPI call(Args... args) {
    using Fn = R(WINAPI*)(Args...);
    // FARPROC goes through the generic function pointer type, which may be
    // converted to any other function pointer type.
    static const Fn real = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(lookUp(Library, Name.value)));
    return real(args...);
  }
};

#define OSTREL_LAZY(library, fn) &Lazy<library, #fn, decltype(&::fn)>::call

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

    OSTREL_LAZY(Advapi32Library, GetNamedSecurityInfoW),
    OSTREL_LAZY(Advapi32Library, ConvertStringSidToSidW),
};

#undef OSTREL_LAZY

}  // namespace

WindowsApi& LiveWindowsApi() { return liveApi; }

}  // namespace ostrel

#include "internal/nativehost/win_api_windows.h"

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

SystemLibrary& kernel32Library() {
  static SystemLibrary library(L"kernel32.dll");
  return library;
}

SystemLibrary& advapi32Library() {
  static SystemLibrary library(L"advapi32.dll");
  return library;
}

SystemLibrary& crypt32Library() {
  static SystemLibrary library(L"crypt32.dll");
  return library;
}

namespace {

FARPROC lookUp(SystemLibrary& (*library)(), const char* function) {
  // The release functions are found before the first looked-up call, so
  // before anything is acquired: a missing one is reported here, never from
  // a scoped owner's destructor (where a throw could not reach the guard).
  static const bool releaseFound =
      (kernel32Library().Find("CloseHandle"), kernel32Library().Find("LocalFree"), true);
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
    OSTREL_LAZY(kernel32Library, GetCurrentProcess),
    OSTREL_LAZY(kernel32Library, CloseHandle),
    OSTREL_LAZY(kernel32Library, GetFileAttributesW),
    OSTREL_LAZY(kernel32Library, LocalFree),
    OSTREL_LAZY(advapi32Library, OpenProcessToken),
    OSTREL_LAZY(advapi32Library, GetTokenInformation),
    OSTREL_LAZY(advapi32Library, ConvertSidToStringSidW),
    OSTREL_LAZY(advapi32Library, ConvertStringSecurityDescriptorToSecurityDescriptorW),
    OSTREL_LAZY(advapi32Library, GetSecurityDescriptorDacl),
    OSTREL_LAZY(advapi32Library, SetNamedSecurityInfoW),
    OSTREL_LAZY(crypt32Library, CryptProtectData),
    OSTREL_LAZY(crypt32Library, CryptUnprotectData),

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
    &::QueryPerformanceCounter,
    &::GetCurrentProcessId,
};

#undef OSTREL_LAZY

}  // namespace

WindowsApi& windowsApi() { return liveApi; }

}  // namespace ostrel

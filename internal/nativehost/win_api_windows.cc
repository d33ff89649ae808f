#include "internal/nativehost/win_api_windows.h"

#include <cstddef>

namespace ostrel {
namespace {

enum class Dll { kKernel32, kAdvapi32, kCrypt32 };

HMODULE loadSystemDll(const wchar_t* name) {
  HMODULE module = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) throw WindowsFunctionMissing();
  return module;
}

// Each DLL is loaded once, on first use; the module stays loaded for the life
// of the process.
HMODULE systemDll(Dll dll) {
  switch (dll) {
    case Dll::kKernel32: {
      static const HMODULE module = loadSystemDll(L"kernel32.dll");
      return module;
    }
    case Dll::kAdvapi32: {
      static const HMODULE module = loadSystemDll(L"advapi32.dll");
      return module;
    }
    case Dll::kCrypt32: {
      static const HMODULE module = loadSystemDll(L"crypt32.dll");
      return module;
    }
  }
  throw WindowsFunctionMissing();
}

FARPROC lookUp(Dll dll, const char* function) {
  FARPROC address = ::GetProcAddress(systemDll(dll), function);
  if (address == nullptr) throw WindowsFunctionMissing();
  return address;
}

FARPROC procedure(Dll dll, const char* function) {
  // The release functions are found before the first looked-up call, so
  // before anything is acquired: a missing one is reported here, never from
  // a scoped owner's destructor (where a throw could not reach the guard).
  static const bool releaseFound =
      (lookUp(Dll::kKernel32, "CloseHandle"), lookUp(Dll::kKernel32, "LocalFree"), true);
  (void)releaseFound;
  return lookUp(dll, function);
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
template <Dll D, FunctionName Name, class Fn>
struct Lazy;

template <Dll D, FunctionName Name, class R, class... Args>
struct Lazy<D, Name, R(WINAPI*)(Args...)> {
  static R WINAPI call(Args... args) {
    using Fn = R(WINAPI*)(Args...);
    // FARPROC goes through the generic function pointer type, which may be
    // converted to any other function pointer type.
    static const Fn real =
        reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(procedure(D, Name.value)));
    return real(args...);
  }
};

#define OSTREL_LAZY(dll, fn) &Lazy<Dll::dll, #fn, decltype(&::fn)>::call

WindowsApi liveApi = {
    OSTREL_LAZY(kKernel32, GetCurrentProcess),
    OSTREL_LAZY(kKernel32, CloseHandle),
    OSTREL_LAZY(kKernel32, GetFileAttributesW),
    OSTREL_LAZY(kKernel32, LocalFree),
    OSTREL_LAZY(kAdvapi32, OpenProcessToken),
    OSTREL_LAZY(kAdvapi32, GetTokenInformation),
    OSTREL_LAZY(kAdvapi32, ConvertSidToStringSidW),
    OSTREL_LAZY(kAdvapi32, ConvertStringSecurityDescriptorToSecurityDescriptorW),
    OSTREL_LAZY(kAdvapi32, GetSecurityDescriptorDacl),
    OSTREL_LAZY(kAdvapi32, SetNamedSecurityInfoW),
    OSTREL_LAZY(kCrypt32, CryptProtectData),
    OSTREL_LAZY(kCrypt32, CryptUnprotectData),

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

FARPROC resolveWindowsFunction(const wchar_t* dll, const char* function) {
  HMODULE module = ::LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) throw WindowsFunctionMissing();
  FARPROC address = ::GetProcAddress(module, function);
  if (address == nullptr) throw WindowsFunctionMissing();
  return address;
}

WindowsApi& windowsApi() { return liveApi; }

}  // namespace ostrel

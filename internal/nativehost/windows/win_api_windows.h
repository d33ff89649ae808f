// The seam between the storage code and Windows: one table of typed function
// pointers, and nothing else of Windows reaches the storage code.
//
// The security and DPAPI functions (and the kernel32 helpers they need) are
// looked up by name on first use, from the Windows system directory only
// (LoadLibraryExW with LOAD_LIBRARY_SEARCH_SYSTEM32, to avoid DLL preloading
// attacks); each DLL is loaded once and each address is kept once found. A
// DLL or function that cannot be found is a fault, not a storage error: it
// throws WindowsFunctionMissing, the one exception of the program, which only
// the fault guard at the top of the program catches.
//
// The file-system functions are ordinary kernel32 imports. Every entry can be
// replaced for a test (ScopedApiOverride) so that calls Wine does not carry
// out faithfully (access lists, links, DPAPI bounds) are checked argument by
// argument, and failures can be injected anywhere.
#pragma once

#include <windows.h>
#include <aclapi.h>
#include <dpapi.h>
#include <sddl.h>

#include <cstddef>
#include <exception>

namespace ostrel {

// A system DLL or one of its functions could not be found.
class WindowsFunctionMissing : public std::exception {
 public:
  const char* what() const noexcept override { return "a Windows system function is unavailable"; }
};

// A system DLL, loaded once on first use from the system directory only.
// The looked-up entries of the table below find their functions through
// these, and so do the tests of the resolver.
class SystemLibrary {
 public:
  explicit constexpr SystemLibrary(const wchar_t* name) : name_(name) {}
  // The address of `function`; throws WindowsFunctionMissing when the DLL or
  // the function cannot be found.
  FARPROC Find(const char* function);

 private:
  const wchar_t* name_;
  HMODULE module_ = nullptr;
};

SystemLibrary& Kernel32Library();
SystemLibrary& Advapi32Library();
SystemLibrary& Crypt32Library();

// The address of `function` in `library`, for the looked-up entries of this
// table and of the installer's; throws WindowsFunctionMissing.
FARPROC LookUpSystemFunction(SystemLibrary& (*library)(), const char* function);

// A function name usable as a template argument.
template <std::size_t N>
struct FunctionName {
  constexpr FunctionName(const char (&text)[N]) {  // NOLINT: implicit by design
    for (std::size_t i = 0; i < N; ++i) value[i] = text[i];
  }
  char value[N];
};

// A table's first value for a looked-up function: finds the real function
// on the first call (and keeps it), then forwards every call to it.
template <SystemLibrary& (*Library)(), FunctionName Name, class Fn>
struct LazySystemFunction;

template <SystemLibrary& (*Library)(), FunctionName Name, class R, class... Args>
struct LazySystemFunction<Library, Name, R(WINAPI*)(Args...)> {
  static R WINAPI Call(Args... args) {
    using Fn = R(WINAPI*)(Args...);
    // FARPROC goes through the generic function pointer type, which may be
    // converted to any other function pointer type.
    static const Fn kReal =
        reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(LookUpSystemFunction(Library, Name.value)));
    return kReal(args...);
  }
};

// The lazy entry of `fn` from `library` (Kernel32Library, Advapi32Library, ...).
#define OSTREL_LAZY(library, fn) &::ostrel::LazySystemFunction<library, #fn, decltype(&::fn)>::Call

struct WindowsApi {
  // Looked up by name on first use.
  decltype(&::GetCurrentProcess) GetCurrentProcess;            // kernel32
  decltype(&::CloseHandle) CloseHandle;                        // kernel32
  decltype(&::GetFileAttributesW) GetFileAttributesW;          // kernel32
  decltype(&::LocalFree) LocalFree;                            // kernel32
  decltype(&::OpenProcessToken) OpenProcessToken;              // advapi32
  decltype(&::GetTokenInformation) GetTokenInformation;        // advapi32
  decltype(&::ConvertSidToStringSidW) ConvertSidToStringSidW;  // advapi32
  decltype(&::ConvertStringSecurityDescriptorToSecurityDescriptorW)
      ConvertStringSecurityDescriptorToSecurityDescriptorW;          // advapi32
  decltype(&::GetSecurityDescriptorDacl) GetSecurityDescriptorDacl;  // advapi32
  decltype(&::SetNamedSecurityInfoW) SetNamedSecurityInfoW;          // advapi32
  decltype(&::CryptProtectData) CryptProtectData;                    // crypt32
  decltype(&::CryptUnprotectData) CryptUnprotectData;                // crypt32

  // Ordinary kernel32 imports.
  decltype(&::GetLastError) GetLastError;
  decltype(&::CreateDirectoryW) CreateDirectoryW;
  decltype(&::CreateFileW) CreateFileW;
  decltype(&::ReadFile) ReadFile;
  decltype(&::WriteFile) WriteFile;
  decltype(&::FlushFileBuffers) FlushFileBuffers;
  decltype(&::MoveFileExW) MoveFileExW;
  decltype(&::DeleteFileW) DeleteFileW;
  decltype(&::RemoveDirectoryW) RemoveDirectoryW;
  decltype(&::SetFileAttributesW) SetFileAttributesW;
  decltype(&::GetFileInformationByHandle) GetFileInformationByHandle;
  // Seed material for temporary file names.
  decltype(&::QueryPerformanceCounter) QueryPerformanceCounter;
  decltype(&::GetCurrentProcessId) GetCurrentProcessId;
};

// The live table every storage call goes through.
WindowsApi& LiveWindowsApi();

// Replaces one entry of the table for the lifetime of the object (tests).
template <class Fn>
class ScopedApiOverride {
 public:
  ScopedApiOverride(Fn& entry, Fn replacement) : entry_(entry), saved_(entry) { entry_ = replacement; }
  ~ScopedApiOverride() { entry_ = saved_; }
  ScopedApiOverride(const ScopedApiOverride&) = delete;
  ScopedApiOverride& operator=(const ScopedApiOverride&) = delete;

 private:
  Fn& entry_;
  Fn saved_;
};

}  // namespace ostrel

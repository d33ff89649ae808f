// Scoped owners for what the host acquires from Windows: kernel handles and
// memory that Windows allocates with LocalAlloc. Each is a unique_ptr whose
// deleter releases through the function seam, so tests see every release.
// Take ownership on the line right after the call that acquired:
//
//   HANDLE raw = api.CreateFileW(...);
//   ScopedHandle file = TakeHandle(raw);
//
// One-off clean-up steps use ScopeExit (scope_exit.h).
#pragma once

#include <memory>

#include "internal/nativehost/windows/win_api_windows.h"

namespace ostrel {

// Both null and INVALID_HANDLE_VALUE mean "no handle".
inline bool IsValidHandle(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (IsValidHandle(handle)) LiveWindowsApi().CloseHandle(handle);
  }
};
using ScopedHandle = std::unique_ptr<void, HandleCloser>;

// An owner that holds nothing when `handle` is INVALID_HANDLE_VALUE.
inline ScopedHandle TakeHandle(HANDLE handle) { return ScopedHandle(IsValidHandle(handle) ? handle : nullptr); }

// Closes the handle now and reports whether CloseHandle succeeded; the owner
// is empty afterwards.
inline bool CloseNow(ScopedHandle& handle) {
  HANDLE raw = handle.release();
  return !IsValidHandle(raw) || LiveWindowsApi().CloseHandle(raw) != FALSE;
}

struct LocalFreeDeleter {
  void operator()(void* memory) const { LiveWindowsApi().LocalFree(static_cast<HLOCAL>(memory)); }
};
template <class T>
using ScopedLocalAlloc = std::unique_ptr<T, LocalFreeDeleter>;

template <class T>
ScopedLocalAlloc<T> TakeLocalAlloc(T* memory) {
  return ScopedLocalAlloc<T>(memory);
}

}  // namespace ostrel

// Small pieces the installer's Windows code shares: scoped owners of find
// handles and registry keys (kernel handles use ScopedHandle,
// scoped_windows.h) and the text of a failed Windows call. Texts pass through
// Wide and FromWide, and texts of unknown length come from Windows through
// ReadWideText (wide_text_windows.h); they come from the command line
// (checked to be lossless UTF-16 first) or from Windows, so they are
// well-formed.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "internal/nativehost/windows/wide_text_windows.h"

namespace ostrel {

struct FindCloser {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE) ::FindClose(handle);
  }
};
using ScopedFindHandle = std::unique_ptr<void, FindCloser>;

struct RegKeyCloser {
  void operator()(HKEY key) const { ::RegCloseKey(key); }
};
using ScopedRegKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegKeyCloser>;

// ": <Windows' own sentence> (Windows error N)", for the end of a failure
// message; just " (Windows error N)" when Windows has no sentence for it.
std::string WindowsErrorSuffix(DWORD error);

}  // namespace ostrel

// Small pieces the installer's Windows code shares: scoped owners of find
// handles and registry keys (kernel handles use ScopedHandle,
// scoped_windows.h), the text of a failed Windows call, and the calls that
// hand back a text of unknown length. Texts pass through Wide and FromWide
// (wide_text_windows.h); they come from the command line (checked to be
// lossless UTF-16 first) or from Windows, so they are well-formed.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "internal/nativehost/wide_text_windows.h"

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

// Runs `call(buffer, units)` with a growing buffer, for the calls that return
// the length of the text (without its zero) when it fits and the units needed
// (with the zero) when it does not; 0 is a failure. std::nullopt on failure
// or when the text keeps growing.
template <class Call>
std::optional<std::wstring> CallWithGrowingBuffer(Call call) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DWORD got = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (got == 0) return std::nullopt;
    if (got < buffer.size()) {
      buffer.resize(got);
      return buffer;
    }
    buffer.resize(got);
  }
  return std::nullopt;
}

}  // namespace ostrel

// Small pieces the installer's Windows code shares: UTF-8 and UTF-16
// conversion of paths, scoped owners of find handles and registry keys (kernel
// handles use ScopedHandle, scoped_windows.h), and the text of a failed
// Windows call.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace ostrel {

// UTF-8 to UTF-16 for the wide Windows calls. The installer's texts come from
// the command line (checked to be lossless UTF-16 first) or from Windows, so
// they are well-formed; text that is not converts to an empty string, which
// every Windows call refuses.
std::wstring Wide(std::string_view utf8);
// UTF-16 from Windows to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view wide);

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

// " (Windows error N)", for the end of a failure message.
std::string WindowsErrorSuffix(DWORD error);

}  // namespace ostrel

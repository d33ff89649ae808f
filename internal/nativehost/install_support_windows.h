// Small pieces the installer's Windows code shares: UTF-8 and UTF-16
// conversion of paths, scoped owners of handles and registry keys, a
// scope-exit guard, and the text of a failed Windows call.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel {

// UTF-8 to UTF-16 for the wide Windows calls. The installer's texts come from
// the command line (checked to be lossless UTF-16 first) or from Windows, so
// they are well-formed; text that is not converts to an empty string, which
// every Windows call refuses.
std::wstring Wide(std::string_view utf8);
// UTF-16 from Windows to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view wide);

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
// A kernel handle; check with Valid() (null and INVALID_HANDLE_VALUE both mean none).
using UniqueHandle = std::unique_ptr<void, HandleCloser>;
inline bool Valid(const UniqueHandle& handle) {
  return handle != nullptr && handle.get() != INVALID_HANDLE_VALUE;
}

struct FindCloser {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE) ::FindClose(handle);
  }
};
using UniqueFindHandle = std::unique_ptr<void, FindCloser>;

struct RegKeyCloser {
  void operator()(HKEY key) const { ::RegCloseKey(key); }
};
using UniqueRegKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegKeyCloser>;

// Runs a function when the scope ends, unless dismissed.
template <class Fn>
class ScopeExit {
 public:
  explicit ScopeExit(Fn fn) : fn_(std::move(fn)) {}
  ~ScopeExit() {
    if (armed_) fn_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  void Dismiss() { armed_ = false; }

 private:
  Fn fn_;
  bool armed_ = true;
};

// " (Windows error N)", for the end of a failure message.
std::string WindowsErrorSuffix(DWORD error);

}  // namespace ostrel

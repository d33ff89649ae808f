/*
 * Builds the tail of a failure message from a Windows error code, preferring the system's own
 * sentence and falling back to the bare number.
 */
#include "internal/installer/windows/error_text_windows.h"

#include "internal/nativehost/windows/scoped_windows.h"
#include "internal/nativehost/windows/wide_text_windows.h"

namespace ostrel {

std::string WindowsErrorSuffix(DWORD error) {
  const std::string number = " (Windows error " + std::to_string(error) + ")";
  wchar_t* raw = nullptr;
  // Windows allocates the buffer and stores its address through the cast pointer; inserts are
  // ignored because no arguments are supplied for them.
  const DWORD units = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                           FORMAT_MESSAGE_IGNORE_INSERTS,
                                       nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                       reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  const ScopedLocalAlloc<wchar_t> text = TakeLocalAlloc(raw);
  if (units == 0 || text == nullptr) return number;
  std::wstring sentence(text.get(), units);
  // System sentences end in a line break: "Access is denied.\r\n" becomes ": Access is denied.
  // (Windows error 5)".
  while (!sentence.empty() && (sentence.back() == L'\r' || sentence.back() == L'\n' || sentence.back() == L' ')) {
    sentence.pop_back();
  }
  // The sentence ends the clause; Windows' own line breaks inside it become spaces.
  for (wchar_t& c : sentence) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  return sentence.empty() ? number : ": " + FromWide(sentence) + number;
}

}  // namespace ostrel

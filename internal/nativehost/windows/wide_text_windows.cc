/*
 * Passes a null module, meaning the program itself, and lets ReadWideText enlarge the buffer.
 */
#include "internal/nativehost/windows/wide_text_windows.h"

namespace ostrel {

std::optional<std::wstring> ExecutablePath() {
  return ReadWideText([](wchar_t* buffer, DWORD units) { return ::GetModuleFileNameW(nullptr, buffer, units); });
}

}  // namespace ostrel

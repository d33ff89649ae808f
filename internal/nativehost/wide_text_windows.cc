#include "internal/nativehost/wide_text_windows.h"

namespace ostrel {

std::optional<std::wstring> ExecutablePath() {
  constexpr DWORD kMaxPathUnits = 32768;  // 32767 units and the terminating zero
  for (DWORD units = MAX_PATH; units <= kMaxPathUnits; units *= 2) {
    std::wstring buffer(units, L'\0');
    const DWORD got = ::GetModuleFileNameW(nullptr, buffer.data(), units);
    if (got == 0) return std::nullopt;
    if (got < units) {  // fitted with its terminating zero
      buffer.resize(got);
      return buffer;
    }
  }
  return std::nullopt;
}

}  // namespace ostrel

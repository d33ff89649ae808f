// UTF-16 text as the wide Windows calls take and give it, and the running
// program's own path. The conversion itself is utf8.h's (ToUTF16, FromUTF16);
// on Windows wchar_t and char16_t are both UTF-16 code units, so these only
// change the unit type. Windows code converts through these alone.
#pragma once

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "internal/nativehost/utf8.h"

namespace ostrel {

// UTF-8 to UTF-16 for a wide call; std::nullopt when the text holds a zero
// character or is not well-formed UTF-8, for callers that refuse such text
// themselves.
inline std::optional<std::wstring> ToWide(std::string_view utf8) {
  const std::optional<std::u16string> units = ToUTF16(utf8);
  if (!units) return std::nullopt;
  return std::wstring(units->begin(), units->end());
}

// ToWide's text, or empty where it has none (every Windows call refuses an
// empty path), for calls whose own failure stands for text they cannot take.
inline std::wstring Wide(std::string_view utf8) { return ToWide(utf8).value_or(std::wstring()); }

// UTF-8 of text a wide call returned; an unpaired surrogate becomes U+FFFD.
inline std::string FromWide(std::wstring_view text) {
  return FromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// The longest text a path-returning Windows function gives, in UTF-16 units
// with the terminating zero (32767 units and the zero).
inline constexpr DWORD kMaxPathUnits = 32768;

// Text that a Windows function writes into the caller's buffer, for the
// functions that say "too small" by returning a count of at least the
// buffer's size (GetModuleFileNameW, GetFinalPathNameByHandleW,
// GetFullPathNameW, GetEnvironmentVariableW): `fill(buffer, units)` returns
// the units it wrote without the terminating zero, a count of `units` or more
// when the buffer was too small, or 0 on failure. The buffer starts at
// MAX_PATH units and grows (to the count asked for, or twice the size) up to
// kMaxPathUnits. std::nullopt on failure or when that is still too small.
template <class Fill>
std::optional<std::wstring> ReadWideText(Fill&& fill) {
  for (DWORD units = MAX_PATH;;) {
    std::wstring buffer(units, L'\0');
    const DWORD got = fill(buffer.data(), units);
    if (got == 0) return std::nullopt;
    if (got < units) {  // fitted with its terminating zero
      buffer.resize(got);
      return buffer;
    }
    if (units == kMaxPathUnits) return std::nullopt;
    units = std::min(std::max(units * 2, got + 1), kMaxPathUnits);
  }
}

// The full path of the running executable as the loader knows it; nullopt
// when Windows cannot give it.
std::optional<std::wstring> ExecutablePath();

}  // namespace ostrel

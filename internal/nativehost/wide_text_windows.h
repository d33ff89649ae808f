// UTF-16 text as the wide Windows calls take and give it (on Windows wchar_t
// and char16_t are both UTF-16 code units, so the views are casts), and the
// running program's own path.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "internal/nativehost/utf8.h"

namespace ostrel {

// The zero-terminated text of ToUTF16's result, for a wide call's argument.
inline const wchar_t* AsWide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// UTF-8 to UTF-16 as an owned wide string; empty when the text holds a zero
// character or is not well-formed UTF-8 (every Windows call refuses an empty
// path).
inline std::wstring Wide(std::string_view utf8) {
  const std::optional<std::u16string> wide = ToUTF16(utf8);
  return wide ? std::wstring(wide->begin(), wide->end()) : std::wstring();
}

// UTF-8 of text a wide call returned; an unpaired surrogate becomes U+FFFD.
inline std::string FromWide(std::wstring_view text) {
  return FromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// The full path of the running executable as the loader knows it; nullopt
// when Windows cannot give it. The buffer starts at MAX_PATH units and
// doubles up to the longest path Windows has.
std::optional<std::wstring> ExecutablePath();

}  // namespace ostrel

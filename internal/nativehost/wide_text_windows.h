// UTF-16 text as the wide Windows calls take and give it. On Windows wchar_t
// and char16_t are both UTF-16 code units, so the views are casts.
#pragma once

#include <string>
#include <string_view>

#include "internal/nativehost/utf8.h"

namespace ostrel {

// The zero-terminated text of ToUTF16's result, for a wide call's argument.
inline const wchar_t* AsWide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// UTF-8 of text a wide call returned; an unpaired surrogate becomes U+FFFD.
inline std::string FromWide(std::wstring_view text) {
  return FromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace ostrel

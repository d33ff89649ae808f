// How text the installer echoes (paths, messages) is made safe to print.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// `text` with every control character (C0, DEL, C1, the Unicode line and
// paragraph separators and the bidirectional overrides) written as
// "<U+XXXX>", so an echoed path cannot forge or hide output lines. '<' and '>'
// cannot occur in a Windows name, so the form is unambiguous. Bytes that are
// not UTF-8 are written as "<0xNN>".
std::string EscapeControlCharacters(std::string_view text);

}  // namespace ostrel

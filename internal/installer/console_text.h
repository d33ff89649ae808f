// How text the installer echoes (paths, messages) is made safe to print, and
// how a message quotes what it names.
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

// `text` between quotation marks, as messages name what they refuse.
std::string Quoted(std::string_view text);

}  // namespace ostrel

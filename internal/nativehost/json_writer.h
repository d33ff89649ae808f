// SerializeJSON: the fixed form of every response body.
//  - Compact: no space, line break or indentation anywhere, no trailing
//    newline.
//  - Object members in ascending byte order of their names, at every level.
//  - true, false and null as the bare literals; numbers as their text.
//  - In strings (names included): the quotation mark and the backslash as a
//    backslash and the character; U+0008, U+0009, U+000A, U+000C and U+000D
//    as \b, \t, \n, \f and \r; every other character below U+0020 as \u00xx
//    (lower-case hexadecimal); '<', '>' and '&' as \u003c, \u003e and
//    \u0026; U+2028 and U+2029 as \u2028 and \u2029. Everything else, the
//    solidus and U+007F included, is written unchanged, non-ASCII as its
//    UTF-8 bytes. A byte that is not part of well-formed UTF-8 (only a value
//    built in code can hold one) is written as U+FFFD, so the output is
//    always UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "internal/nativehost/json_value.h"
#include "internal/nativehost/secret.h"

namespace ostrel {

std::string SerializeJSON(const JsonValue& value);
// The same text in a secret container (secret.h): every block it goes
// through while it grows, and its last, is zeroed when released. For
// response frames, which may carry a record.
SecretString SerializeSecretJSON(const JsonValue& value);

// How a string is escaped: kResponse as above; kRequired only as JSON
// requires, for files a person reads (the installer's config.json and host
// manifests, where a folder named Jürgen stays readable): the quotation mark
// and the backslash as a backslash and the character, every character below
// U+0020 as \u00xx (lower-case hexadecimal), every other byte unchanged.
enum class JsonEscaping { kResponse, kRequired };

// `text` as a JSON string literal, quotation marks included.
std::string SerializeJSONString(std::string_view text, JsonEscaping escaping);

}  // namespace ostrel

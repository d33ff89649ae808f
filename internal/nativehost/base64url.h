// Unpadded base64url (RFC 4648 section 5) in its strict, canonical form.
//
// The decoder refuses: any character outside A-Z a-z 0-9 "-" "_" (so "=",
// "+", "/" and white space), a length that leaves a single character in the
// last group (length % 4 == 1), and non-zero unused bits in the last
// character. Every accepted text is therefore the one encoding of its bytes.
//
// Private keys pass through here, so both directions run in time that depends
// only on the length: characters are mapped with arithmetic masks, not
// branches or table lookups, and the verdict is taken once at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/nativehost/secret.h"

namespace ostrel {

std::string Base64UrlEncode(std::span<const uint8_t> bytes);

// The decoded bytes, or std::nullopt when the text is not strict canonical
// unpadded base64url. The bytes may be a private key: they zero themselves
// when released.
std::optional<SecretVector<uint8_t>> Base64UrlDecode(std::string_view text);

}  // namespace ostrel

// P-256 JSON Web Keys: checkJWK judges one key object in one of three modes
// (agent private, agent public, owner verification), including the curve
// maths; keyBytes decodes one canonical 43-character base64url field.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "internal/nativehost/host_error.h"
#include "internal/nativehost/json.h"
#include "internal/nativehost/messages.h"

namespace ostrel {

inline constexpr std::size_t kKeyFieldBytes = 32;
inline constexpr std::size_t kKeyFieldChars = 43;

// `value` may be null (absent member). Error: "INVALID_VALUE", kMsgKeyMaterial.
HostResult<std::array<uint8_t, kKeyFieldBytes>> keyBytes(const JsonValue* value);

// The kind of key checkJWK judges: which members and "key_ops" it allows, and
// whether it must carry a private scalar that matches its coordinates.
enum class KeyMode {
  kAgentPrivate,       // "privateKey": with "d"; "deriveBits", "deriveKey"
  kAgentPublic,        // "publicKey": no "d"; "deriveBits", "deriveKey"
  kOwnerVerification,  // "ownerPublicKey": no "d"; "verify"
};

// Returns the key's own object on success. Errors: "INVALID_VALUE" with the
// messages above.
HostResult<const JsonValue*> checkJWK(const JsonValue& key, KeyMode mode);

}  // namespace ostrel

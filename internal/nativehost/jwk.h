// P-256 JSON Web Keys: checkJWK judges one key object in one of three modes
// (agent private, agent public, owner verification), including the curve
// maths; keyBytes decodes one canonical 43-character base64url field.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "internal/nativehost/host_error.h"
#include "internal/nativehost/json.h"

namespace ostrel {

inline constexpr std::size_t kKeyFieldBytes = 32;
inline constexpr std::size_t kKeyFieldChars = 43;

inline constexpr std::string_view kMsgKeyNotP256 = "The agent key must be a P-256 JWK.";
inline constexpr std::string_view kMsgKeyMember = "Only public owner verification keys and agent keys are accepted.";
inline constexpr std::string_view kMsgKeyMaterial = "The agent key contains invalid key material.";
inline constexpr std::string_view kMsgKeyMetadata = "The agent key metadata is invalid.";
inline constexpr std::string_view kMsgKeyUsage = "The agent key usage is invalid.";
inline constexpr std::string_view kMsgKeyCoordinates = "The agent key coordinates are invalid.";
inline constexpr std::string_view kMsgPrivateKeyMismatch = "The agent private key does not match its public coordinates.";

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

// The key rules run as fixed, ordered steps and stop at the first failure:
// kind and curve, member names, key material (x, y, then d), "ext",
// "key_ops", the public point, and for a private key the scalar. The walk over
// member names is the only unordered one and has one message.
#include "internal/nativehost/jwk.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

#include "internal/nativehost/base64url.h"
#include "internal/nativehost/p256.h"
#include "internal/nativehost/scope_exit.h"
#include "internal/nativehost/secret.h"

namespace ostrel {
namespace {

using Field = std::array<uint8_t, kKeyFieldBytes>;

constexpr std::string_view kPublicMembers[] = {"kty", "crv", "x", "y", "ext", "key_ops"};
constexpr std::string_view kPrivateMembers[] = {"kty", "crv", "x", "y", "d", "ext", "key_ops"};
constexpr std::string_view kAgentOps[] = {"deriveBits", "deriveKey"};
constexpr std::string_view kOwnerOps[] = {"verify"};

template <std::size_t N>
bool contains(const std::string_view (&set)[N], std::string_view name) {
  return std::find(std::begin(set), std::end(set), name) != std::end(set);
}

bool isStringEqual(const JsonValue* v, std::string_view want) {
  return v != nullptr && v->IsString() && v->Text() == want;
}

HostError invalid(std::string_view message) { return problem(kInvalidValue, message); }

}  // namespace

HostResult<Field> keyBytes(const JsonValue* value) {
  // 1. A JSON string of exactly 43 bytes.
  if (value == nullptr || !value->IsString() || value->Text().size() != kKeyFieldChars) {
    return invalid(kMsgKeyMaterial);
  }
  std::string_view text = value->Text();
  // 2. Strict unpadded base64url.
  const std::optional<SecretVector<uint8_t>> decoded = Base64UrlDecode(text);
  if (!decoded) return invalid(kMsgKeyMaterial);
  // 3. Exactly 32 bytes.
  if (decoded->size() != kKeyFieldBytes) return invalid(kMsgKeyMaterial);
  Field out;
  std::copy(decoded->begin(), decoded->end(), out.begin());
  // 4. Encoding the bytes again gives back the same text (compared without
  // an early exit: the field may be a private scalar).
  std::string again = Base64UrlEncode(out);
  uint8_t diff = again.size() == text.size() ? 0 : 1;
  for (std::size_t i = 0; i < again.size() && i < text.size(); ++i) {
    diff |= static_cast<uint8_t>(again[i] ^ text[i]);
  }
  wipe(again);
  if (diff != 0) {
    wipe(out.data(), out.size());
    return invalid(kMsgKeyMaterial);
  }
  return out;
}

HostResult<const JsonValue*> checkJWK(const JsonValue& key, KeyMode mode) {
  const bool isPrivate = mode == KeyMode::kAgentPrivate;
  // 1. Kind and curve.
  if (!key.IsObject() || !isStringEqual(key.Find("kty"), "EC") || !isStringEqual(key.Find("crv"), "P-256")) {
    return invalid(kMsgKeyNotP256);
  }

  // 2. Member names allowed in this mode.
  for (const JsonValue::Member& m : key.Members()) {
    const bool allowed = isPrivate ? contains(kPrivateMembers, m.name) : contains(kPublicMembers, m.name);
    if (!allowed) return invalid(kMsgKeyMember);
  }

  // 3. Key material: x, then y, then (private key) d.
  ASSIGN_OR_RETURN(const Field x, keyBytes(key.Find("x")));
  ASSIGN_OR_RETURN(const Field y, keyBytes(key.Find("y")));
  Field d{};
  const ScopeExit wipeScalar([&] { wipe(d.data(), d.size()); });
  if (isPrivate) {
    HostResult<Field> decoded = keyBytes(key.Find("d"));
    if (!decoded.ok()) return std::move(decoded).error();
    d = decoded.value();
    wipe(decoded.value().data(), decoded.value().size());
  }

  // 4. "ext": a boolean when present.
  if (const JsonValue* ext = key.Find("ext"); ext != nullptr && !ext->IsBool()) {
    return invalid(kMsgKeyMetadata);
  }

  // 5. "key_ops": an array of the mode's operations when present.
  if (const JsonValue* ops = key.Find("key_ops"); ops != nullptr) {
    if (!ops->IsArray()) return invalid(kMsgKeyUsage);
    for (const JsonValue& op : ops->Elements()) {
      const bool allowed = op.IsString() && (mode == KeyMode::kOwnerVerification ? contains(kOwnerOps, op.Text())
                                                                                 : contains(kAgentOps, op.Text()));
      if (!allowed) return invalid(kMsgKeyUsage);
    }
  }

  // 6. The public point: coordinates below p, on the curve.
  if (!p256::IsValidPublicPoint(x, y)) return invalid(kMsgKeyCoordinates);

  // 7. Public and owner keys end here.
  if (!isPrivate) return &key;

  // 8. 1 <= d <= n - 1 and d * G == (x, y), in constant time.
  if (!p256::PrivateKeyMatches(d, x, y)) return invalid(kMsgPrivateKeyMismatch);
  return &key;
}

}  // namespace ostrel

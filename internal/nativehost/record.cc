// The agent connection record rules. The phases run in this fixed order and
// the first failure decides the message: size, strict parse, shape and
// version, required members, allowed members, private key, public key, key
// pair agreement, owner key, token, metadata, service address. The phases
// that walk members in no fixed order (allowed members, metadata) report one
// message for every failure, so a text always gets the same answer.
#include "internal/nativehost/record.h"

#include <array>
#include <cstdint>

#include "internal/nativehost/json.h"
#include "internal/nativehost/jwk.h"
#include "internal/nativehost/patterns.h"
#include "internal/nativehost/service_address.h"
#include "internal/nativehost/utf8.h"

namespace ostrel {
namespace {

// The record version is compared on the number's literal text.
constexpr std::string_view kVersionLiteral = "1";

constexpr std::string_view kVersion = "v";
constexpr std::string_view kPrivateKey = "privateKey";
constexpr std::string_view kPublicKey = "publicKey";
constexpr std::string_view kToken = "token";
constexpr std::string_view kDeviceId = "deviceId";
constexpr std::string_view kServerUrl = "serverUrl";
constexpr std::string_view kLabel = "label";
constexpr std::string_view kVaultId = "vaultId";
constexpr std::string_view kCode = "code";
constexpr std::string_view kOwnerPublicKey = "ownerPublicKey";

// Looked up in this order; the first absent one is reported.
constexpr std::array<std::string_view, 7> kRequiredMembers = {kVersion,  kPrivateKey, kPublicKey, kToken,
                                                              kDeviceId, kServerUrl,  kLabel};
constexpr std::array<std::string_view, 10> kAllowedMembers = {
    kVersion, kPrivateKey, kPublicKey, kToken, kDeviceId, kServerUrl, kLabel, kVaultId, kCode, kOwnerPublicKey};

// Metadata limits in Unicode code points, both bounds inclusive.
struct MetadataLimit {
  std::string_view name;
  std::size_t maxCodePoints;
};
constexpr std::size_t kMinMetadataCodePoints = 1;
constexpr std::array<MetadataLimit, 4> kMetadataLimits = {{
    {kDeviceId, 128},
    {kLabel, 120},
    {kVaultId, 128},
    {kCode, 32},
}};
// The lowest code point metadata may hold (no control characters).
constexpr uint8_t kMinMetadataCodePoint = 0x20;

bool isAllowedMember(std::string_view name) {
  for (std::string_view allowed : kAllowedMembers) {
    if (name == allowed) return true;
  }
  return false;
}

// A string of kMinMetadataCodePoints..limit code points, none below U+0020.
// The strict reader hands over well-formed UTF-8, where a code point below
// U+0020 is exactly a byte below 0x20.
bool isValidMetadata(const JsonValue& value, std::size_t limit) {
  if (!value.IsString()) return false;
  const std::string_view text = value.Text();
  for (char c : text) {
    if (static_cast<uint8_t>(c) < kMinMetadataCodePoint) return false;
  }
  const std::size_t count = CountCodePoints(text);
  return count >= kMinMetadataCodePoints && count <= limit;
}

}  // namespace

HostResult<void> ValidateValue(std::string_view record) {
  if (record.size() > kMaxRecordBytes) return problem(kInvalidValue, kMsgRecordTooLarge);

  ASSIGN_OR_RETURN(const JsonValue root, StrictJSON(record));

  const JsonValue* version = root.IsObject() ? root.Find(kVersion) : nullptr;
  if (version == nullptr || !version->IsNumber() || version->Text() != kVersionLiteral) {
    return problem(kInvalidValue, kMsgRecordVersion);
  }

  for (std::string_view name : kRequiredMembers) {
    if (root.Find(name) == nullptr) return problem(kInvalidValue, kMsgRecordIncomplete);
  }

  for (const JsonValue::Member& member : root.Members()) {
    if (!isAllowedMember(member.name)) return problem(kInvalidValue, kMsgRecordExtraMember);
  }

  ASSIGN_OR_RETURN(const JsonValue* privateKey, checkJWK(*root.Find(kPrivateKey), KeyMode::kAgentPrivate));
  ASSIGN_OR_RETURN(const JsonValue* publicKey, checkJWK(*root.Find(kPublicKey), KeyMode::kAgentPublic));

  // Both keys passed the key rules, so "x" and "y" are present canonical
  // encodings: equal texts mean equal coordinates.
  for (std::string_view coordinate : {std::string_view("x"), std::string_view("y")}) {
    const JsonValue* inPrivate = privateKey->Find(coordinate);
    const JsonValue* inPublic = publicKey->Find(coordinate);
    if (inPrivate == nullptr || inPublic == nullptr || inPrivate->Text() != inPublic->Text()) {
      return problem(kInvalidValue, kMsgKeysDoNotMatch);
    }
  }

  // A null owner key counts as present and is refused by the key rules.
  if (const JsonValue* owner = root.Find(kOwnerPublicKey); owner != nullptr) {
    RETURN_IF_ERROR(checkJWK(*owner, KeyMode::kOwnerVerification));
  }

  const JsonValue* token = root.Find(kToken);
  if (!token->IsString() || !tokenPattern(token->Text())) return problem(kInvalidValue, kMsgTokenInvalid);

  for (const MetadataLimit& limit : kMetadataLimits) {
    const JsonValue* value = root.Find(limit.name);
    if (value != nullptr && !isValidMetadata(*value, limit.maxCodePoints)) {
      return problem(kInvalidValue, kMsgMetadataInvalid);
    }
  }

  return checkServiceAddress(*root.Find(kServerUrl));
}

}  // namespace ostrel

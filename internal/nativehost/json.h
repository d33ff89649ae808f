// JsonValue, the strict reader StrictJSON and the response serialiser.
//
// Deliberate choices of the reader:
//  - the whole input must be well-formed UTF-8 (RFC 3629) before parsing starts;
//  - an object may not repeat a member name: the repeat is refused as soon as
//    the repeated name has been read ("Duplicate JSON properties are not
//    accepted."), so nothing after it changes the message;
//  - nesting: a value may be enclosed by at most kMaxJsonDepth arrays/objects;
//  - numbers are kept as the exact characters written, never converted;
//  - an escaped unpaired surrogate decodes to U+FFFD.
// Every other failure is "A valid UTF-8 JSON message is required.".
//
// The serialiser writes the fixed response form: compact, object members in
// ascending byte order of their names at every level, and the escape table of
// the frame format (\u003c, \u003e, \u0026, \u2028, \u2029, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/nativehost/host_error.h"
#include "internal/nativehost/utf8.h"

namespace ostrel {

// A value may be enclosed by at most this many arrays or objects.
inline constexpr int kMaxJsonDepth = 32;

inline constexpr std::string_view kMsgInvalidJson = "A valid UTF-8 JSON message is required.";
inline constexpr std::string_view kMsgDuplicateJson = "Duplicate JSON properties are not accepted.";

class JsonValue {
 public:
  enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };
  struct Member;

  JsonValue();  // null
  static JsonValue Null();
  static JsonValue Bool(bool b);
  static JsonValue Number(std::string_view text);  // text as written, unchecked
  static JsonValue String(std::string_view utf8);
  static JsonValue Array();
  static JsonValue Object();

  JsonValue(const JsonValue&);
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(const JsonValue&);
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();

  Kind kind() const;
  bool IsNull() const { return kind() == Kind::kNull; }
  bool IsBool() const { return kind() == Kind::kBool; }
  bool IsNumber() const { return kind() == Kind::kNumber; }
  bool IsString() const { return kind() == Kind::kString; }
  bool IsArray() const { return kind() == Kind::kArray; }
  bool IsObject() const { return kind() == Kind::kObject; }

  bool AsBool() const;             // false unless a boolean true
  std::string_view Text() const;   // a number's literal text or a string's decoded text; empty otherwise

  std::span<const JsonValue> Elements() const;  // an array's elements; empty otherwise
  std::span<const Member> Members() const;      // an object's members (order carries no meaning); empty otherwise
  const JsonValue* Find(std::string_view name) const;  // an object's member value, or nullptr

  // Building (responses and tests). Append on an array, Set on an object;
  // Set replaces the value of an existing name.
  void Append(JsonValue element);
  void Set(std::string_view name, JsonValue value);

  friend bool operator==(const JsonValue& a, const JsonValue& b);  // deep; object member order ignored

 private:
  // The representation is private to json.cc and the reader; it is kept
  // compact because a 1 MiB frame can hold about half a million values.
  //
  // Sixteen bytes. Byte 0 is the tag: the kind in its low three bits plus the
  // flags below. A number or string of at most kInlineBytes bytes is held in
  // place (byte 1 its length, bytes 2..15 its text); a longer one, an array
  // and an object keep their size in the upper 56 bits of the first eight
  // bytes and a pointer to their storage in the last eight. All zero bytes is
  // null. A move copies the sixteen bytes and leaves null behind.
  //
  // Storage is either owned (an exact-size or power-of-two heap block, for
  // values built in code) or, for a tree the reader built, one arena owned by
  // the root: the root is marked kArenaRootFlag and every value below it
  // kBorrowedFlag, and the whole tree is released at once.
  friend class JsonReader;

  static constexpr std::size_t kInlineBytes = 14;
  static constexpr uint8_t kKindMask = 0x07;
  static constexpr uint8_t kInlineFlag = 0x08;     // text held in place
  static constexpr uint8_t kExactFlag = 0x10;      // block holds exactly size items (else bit_ceil(size))
  static constexpr uint8_t kTrueFlag = 0x20;       // a boolean true
  static constexpr uint8_t kBorrowedFlag = 0x40;   // storage belongs to the root's arena
  static constexpr uint8_t kArenaRootFlag = 0x80;  // owns the arena of the tree below

  uint8_t tag() const { return raw_[0]; }
  bool OwnsStorage() const {
    return (tag() & (kInlineFlag | kBorrowedFlag)) == 0 && (tag() & kKindMask) >= static_cast<uint8_t>(Kind::kNumber);
  }
  std::size_t HeapSize() const;
  void* HeapPtr() const;
  const void* Items() const;
  void SetHeap(uint8_t tag, std::size_t size, void* block);
  void SetText(Kind kind, std::string_view text);
  void Release();
  void CopyFrom(const JsonValue& other);
  void MakeOwned();
  std::size_t Capacity() const;

  alignas(8) unsigned char raw_[16];
};

struct JsonValue::Member {
  std::string name;
  JsonValue value;
};

inline JsonValue::~JsonValue() {
  if (OwnsStorage()) Release();
}

// Reads one JSON text. Errors: HostError "INVALID_MESSAGE" with kMsgInvalidJson
// or kMsgDuplicateJson.
HostResult<JsonValue> StrictJSON(std::span<const uint8_t> input);
HostResult<JsonValue> StrictJSON(std::string_view input);

// Writes the fixed response form (compact, sorted members, escape table).
std::string SerializeJSON(const JsonValue& value);

}  // namespace ostrel

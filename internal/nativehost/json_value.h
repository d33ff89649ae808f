// JsonValue: the value tree of one JSON text.
//
// A value is null, a boolean, a number, a string, an array or an object.
//  - A number holds exactly the characters written (1.0, -0 and 1E+2 stay as
//    they are); it is never converted and has no range limit.
//  - A string holds UTF-8 text, escapes already decoded.
//  - An array holds its elements in order; an empty array is not null.
//  - An object holds members with unique names; their order carries no
//    meaning (equality ignores it, the response writer sorts by name).
//
// Copies are deep and moves leave null behind. A tree that StrictJSON built
// lives in one arena released at once by its root (JsonArena below); values
// built in code own their storage. Every block a value or an arena releases
// is zeroed first: a tree may hold a record (secret.h). The layout and its
// invariants are stated in json_value.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/nativehost/secret.h"

namespace ostrel {

class JsonValue {
 public:
  enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };
  struct Member;

  JsonValue() : raw_() {}  // null
  static JsonValue Null();
  static JsonValue Bool(bool b);
  static JsonValue Number(std::string_view text);  // text as written, unchecked
  static JsonValue String(std::string_view utf8);
  static JsonValue Array();
  static JsonValue Object();

  // A move hands over the sixteen bytes and leaves null (all zero) behind.
  // The moves, the destructor and kind() are defined here so that the
  // reader's and the writer's many uses of them cost no call.
  JsonValue(const JsonValue&);
  JsonValue(JsonValue&& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    std::memset(other.raw_, 0, sizeof other.raw_);
  }
  JsonValue& operator=(const JsonValue&);
  JsonValue& operator=(JsonValue&& other) noexcept {
    if (this != &other) {
      if ((raw_[0] & kOwnedFlag) != 0) Release();
      std::memcpy(raw_, other.raw_, sizeof raw_);
      std::memset(other.raw_, 0, sizeof other.raw_);
    }
    return *this;
  }
  ~JsonValue() {
    if ((raw_[0] & kOwnedFlag) != 0) Release();
  }

  Kind kind() const { return static_cast<Kind>(raw_[0] & kKindMask); }
  bool IsNull() const { return kind() == Kind::kNull; }
  bool IsBool() const { return kind() == Kind::kBool; }
  bool IsNumber() const { return kind() == Kind::kNumber; }
  bool IsString() const { return kind() == Kind::kString; }
  bool IsArray() const { return kind() == Kind::kArray; }
  bool IsObject() const { return kind() == Kind::kObject; }

  bool AsBool() const;            // false unless a boolean true
  std::string_view Text() const;  // a number's literal text or a string's decoded text; empty otherwise

  std::span<const JsonValue> Elements() const;  // an array's elements; empty otherwise
  std::span<const Member> Members() const;      // an object's members (order carries no meaning); empty otherwise
  const JsonValue* Find(std::string_view name) const;  // an object's member value, or nullptr

  // Building (responses and tests). Append on an array, Set on an object;
  // Set replaces the value of an existing name. On any other kind they do
  // nothing. A tree the reader built is first copied into owned storage.
  void Append(JsonValue element);
  void Set(std::string_view name, JsonValue value);

  friend bool operator==(const JsonValue& a, const JsonValue& b);  // deep; object member order ignored

 private:
  friend class JsonArena;
  struct Layout;  // json_value.cc: the sixteen bytes and what each bit means

  // Two facts of the tag byte raw_[0], here so that asking a value's kind
  // and destroying a value that owns nothing cost no call: the kind is in
  // the low three bits, and kOwnedFlag marks a value that owns heap storage.
  static constexpr uint8_t kKindMask = 0x07;
  static constexpr uint8_t kOwnedFlag = 0x10;

  void Release();  // frees the owned storage and leaves null

  alignas(8) unsigned char raw_[16];
};

struct JsonValue::Member {
  SecretString name;
  JsonValue value;
};

// Appends to *out an object's members in ascending byte order of their names
// (the order the response writer uses); nothing for any other kind.
void AppendMembersInNameOrder(const JsonValue& object, std::vector<const JsonValue::Member*>* out);

// The storage of one tree as StrictJSON builds it: every text longer than a
// value holds in place, every array's elements and every object's members go
// into blocks of exactly their size in one arena, which the root then owns
// and releases at once. Values made here own nothing until Root hands the
// arena over; the arena frees whatever was not handed over.
class JsonArena {
 public:
  JsonArena();
  JsonArena(const JsonArena&) = delete;
  JsonArena& operator=(const JsonArena&) = delete;
  ~JsonArena();

  // A number or a string (kind kNumber or kString) holding `text`.
  JsonValue Text(JsonValue::Kind kind, std::string_view text);
  // An array of `elements`, which are this arena's values or scalars held
  // in place; they are moved in and left null.
  JsonValue Array(std::span<JsonValue> elements);
  // An object of `members` (unique names; values as for Array), moved in.
  JsonValue Object(std::span<JsonValue::Member> members);
  // The finished tree whose top value is `top`, made from this arena's
  // values: a non-empty array or object takes over the arena, any other
  // value is returned as an owned copy.
  JsonValue Root(JsonValue top);

 private:
  friend class JsonValue;  // a root releases the arena it took over
  using Layout = JsonValue::Layout;
  struct Chunk;
  struct ObjectBlock;
  struct RootRecord;

  static void Free(Chunk* chunks, ObjectBlock* objects);
  void* Allocate(std::size_t bytes);
  void* AllocateSlow(std::size_t bytes);
  char* NewChunk(std::size_t bytes);

  Chunk* chunks_ = nullptr;         // newest first
  ObjectBlock* objects_ = nullptr;  // newest first; their member names are destroyed on release
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  std::size_t nextChunk_;
};

}  // namespace ostrel

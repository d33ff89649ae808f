// The representation of JsonValue, and the arena that holds a tree the reader
// built.
//
// Layout. A JsonValue is sixteen bytes. Byte 0 is the tag: the kind in its
// low three bits, plus the flags in Layout below.
//  - Null is all sixteen bytes zero. A boolean is its kind, with kTrueFlag
//    when true.
//  - A number or string of at most kInlineBytes bytes is held in place:
//    kInlineFlag, byte 1 its length, bytes 2..15 its text, the rest zero.
//  - Any other number or string, and every array and object, keeps its size
//    (bytes of text, elements or members) in the upper 56 bits of the first
//    eight bytes and a pointer to its storage in the last eight (null when
//    the size is zero).
//
// Ownership. A value with storage is in exactly one of three states:
//  - kOwnedFlag: it owns a heap block and frees it: the text, or a block of
//    items holding exactly `size` of them (kExactFlag) or bit_ceil(size)
//    slots whose spare ones are raw memory (values built in code).
//  - kOwnedFlag | kArenaRootFlag: the top of a tree the reader built. The
//    pointer is to the arena's RootRecord (kept in the arena itself), which
//    points to the items; releasing the root releases the whole tree.
//  - neither: its storage is in an arena owned by the root of its tree (or it
//    is empty). It frees nothing. Such a value is reached only through a
//    const view of its root, so it is never moved out of the tree; copying it
//    makes an owned deep copy, and building on a tree first copies it.
// No value in an arena owns anything, so an arena's arrays are dropped
// without visiting their elements; only member names (SecretString) have
// destructors to run, and the arena links its object blocks for that.
//
// Release. Every block is zeroed before it goes back to the heap: texts,
// item blocks (after their items are destroyed) and arena chunks, whole.
#include "internal/nativehost/json_value.h"

#include <algorithm>
#include <bit>
#include <new>
#include <utility>

namespace ostrel {

static_assert(sizeof(JsonValue) == 16, "JsonValue is meant to stay sixteen bytes");
static_assert(sizeof(void*) == 8, "the representation packs a 64-bit pointer");
static_assert(std::endian::native == std::endian::little, "the tag is the low byte of the first word");

struct JsonValue::Layout {
  static constexpr std::size_t kInlineBytes = 14;
  // kKindMask = 0x07 (json_value.h)
  static constexpr uint8_t kInlineFlag = 0x08;  // text held in place
  // kOwnedFlag = 0x10 (json_value.h)
  static constexpr uint8_t kArenaRootFlag = 0x20;  // with kOwnedFlag: owns the arena of its tree
  static constexpr uint8_t kExactFlag = 0x40;      // the block holds exactly size items
  static constexpr uint8_t kTrueFlag = 0x80;       // a boolean true
  static constexpr unsigned kSizeShift = 8;

  static uint8_t Tag(const JsonValue& v) { return v.raw_[0]; }
  static uint8_t KindTag(Kind kind) { return static_cast<uint8_t>(kind); }

  static std::size_t Size(const JsonValue& v) {
    uint64_t head;
    std::memcpy(&head, v.raw_, sizeof head);
    return static_cast<std::size_t>(head >> kSizeShift);
  }

  static void* Pointer(const JsonValue& v) {
    void* p;
    std::memcpy(&p, v.raw_ + 8, sizeof p);
    return p;
  }

  // The items of an array or object (through the root record for a root).
  static const void* Items(const JsonValue& v);

  // Slots in an owned items block.
  static std::size_t Capacity(const JsonValue& v) {
    const std::size_t n = Size(v);
    if ((Tag(v) & kExactFlag) != 0 || n == 0) return n;
    return std::bit_ceil(n);
  }

  // Writes all sixteen bytes in one store. A value just made is usually
  // moved at once (one sixteen-byte load), and a load the processor can
  // serve from a single earlier store need not wait for it to reach memory.
  static void Store(JsonValue& v, uint64_t low, uint64_t high) {
    using Words = uint64_t __attribute__((vector_size(16)));
    const Words words = {low, high};
    std::memcpy(v.raw_, &words, sizeof words);
  }

  static void SetHeap(JsonValue& v, uint8_t tag, std::size_t size, const void* block) {
    Store(v, static_cast<uint64_t>(tag) | (static_cast<uint64_t>(size) << kSizeShift),
          reinterpret_cast<uintptr_t>(block));
  }

  // `v` is null; `text` fits in place.
  static void SetInline(JsonValue& v, Kind kind, std::string_view text);

  // `v` is null. A short text is held in place, a longer one in an owned block.
  static void SetOwnedText(JsonValue& v, Kind kind, std::string_view text) {
    if (text.size() <= kInlineBytes) {
      SetInline(v, kind, text);
      return;
    }
    char* block = static_cast<char*>(::operator new(text.size()));
    std::memcpy(block, text.data(), text.size());
    SetHeap(v, KindTag(kind) | kOwnedFlag, text.size(), block);
  }

  // `v` is null; it becomes an owned deep copy of `other`.
  static void SetCopy(JsonValue& v, const JsonValue& other);

  // Turns an array or object that does not own a growable block (a tree the
  // reader built, or an empty one) into an owned copy.
  static void MakeOwned(JsonValue& v) {
    if ((Tag(v) & (kOwnedFlag | kArenaRootFlag)) == kOwnedFlag) return;
    JsonValue copy(v);
    v = std::move(copy);
  }
};

namespace {

template <class T>
T* allocateItems(std::size_t n) {
  return n == 0 ? nullptr : static_cast<T*>(::operator new(n * sizeof(T)));
}

// Destroys the n items and zeroes and releases their block. Slots beyond n
// were never written.
template <class T>
void freeItems(T* items, std::size_t n) {
  if (items == nullptr) return;
  for (std::size_t i = 0; i < n; ++i) items[i].~T();
  DeleteWiped(items, n * sizeof(T));
}

// Moves n live items into raw storage; the sources are left moved-from (for
// JsonValue: null) and still need destroying.
template <class T>
void moveItems(T* dst, T* src, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) new (dst + i) T(std::move(src[i]));
}

// An owned block of copies of the n items at src.
template <class T>
T* copyItems(const T* src, std::size_t n) {
  T* items = allocateItems<T>(n);
  for (std::size_t i = 0; i < n; ++i) new (items + i) T(src[i]);
  return items;
}

// Makes room for one more item in an owned block of `size` items and
// `capacity` slots; returns the block to use (the same one, or a larger one
// with the items moved over and the old block freed).
template <class T>
T* growForOne(T* items, std::size_t size, std::size_t capacity) {
  if (size < capacity) return items;
  T* grown = allocateItems<T>(std::bit_ceil(size + 1));
  moveItems(grown, items, size);
  freeItems(items, size);
  return grown;
}

// A text of n <= 14 bytes as little-endian numbers: *head its bytes 0..7,
// *rest its bytes 8..13, both zero beyond the text. Read with at most two
// fixed-size loads (overlapping when n is not a power of two), never a byte
// outside src[0, n), instead of a memcpy call of variable size.
void loadSmall(const char* src, std::size_t n, uint64_t* head, uint64_t* rest) {
  *rest = 0;
  if (n >= 8) {
    std::memcpy(head, src, 8);
    if (n > 8) {
      uint64_t tail;  // bytes n-8 .. n-1
      std::memcpy(&tail, src + n - 8, 8);
      *rest = tail >> (8 * (16 - n));
    }
  } else if (n >= 4) {
    uint32_t low, high;  // bytes 0..3 and n-4 .. n-1
    std::memcpy(&low, src, 4);
    std::memcpy(&high, src + n - 4, 4);
    *head = low | (uint64_t{high} << (8 * (n - 4)));
  } else if (n != 0) {
    const auto byte = [&](std::size_t i) { return uint64_t{static_cast<unsigned char>(src[i])} << (8 * i); };
    *head = byte(0) | byte(n / 2) | byte(n - 1);
  } else {
    *head = 0;
  }
}

}  // namespace

void JsonValue::Layout::SetInline(JsonValue& v, Kind kind, std::string_view text) {
  // Bytes 0 and 1 are the tag and the length, the text follows.
  uint64_t head, rest;
  loadSmall(text.data(), text.size(), &head, &rest);
  Store(v, static_cast<uint8_t>(KindTag(kind) | kInlineFlag) | (uint64_t{text.size()} << 8) | (head << 16),
        (head >> 48) | (rest << 16));
}

// ---------------------------------------------------------------------------
// The arena.

struct JsonArena::Chunk {
  Chunk* next;
  std::size_t bytes;  // after this header
};

// An object's members follow its block header.
struct JsonArena::ObjectBlock {
  ObjectBlock* next;
  std::size_t count;
  JsonValue::Member* Members() {
    static_assert(sizeof(ObjectBlock) % alignof(JsonValue::Member) == 0);
    return reinterpret_cast<JsonValue::Member*>(this + 1);
  }
};

// What the root of a read tree points to.
struct JsonArena::RootRecord {
  Chunk* chunks;
  ObjectBlock* objects;
  const void* items;
};

namespace {

// Chunks double from kFirstChunk up to kLargestChunk; a request larger than
// half the next chunk size gets a chunk of its own, so the slack stays small.
constexpr std::size_t kArenaAlign = 8;
constexpr std::size_t kFirstChunk = 1024;
constexpr std::size_t kLargestChunk = 256 * 1024;

}  // namespace

JsonArena::JsonArena() : nextChunk_(kFirstChunk) {}

JsonArena::~JsonArena() { Free(chunks_, objects_); }

void JsonArena::Free(Chunk* chunks, ObjectBlock* objects) {
  for (ObjectBlock* block = objects; block != nullptr; block = block->next) {
    for (std::size_t i = 0; i < block->count; ++i) block->Members()[i].~Member();
  }
  while (chunks != nullptr) {
    Chunk* next = chunks->next;
    DeleteWiped(chunks, sizeof(Chunk) + chunks->bytes);
    chunks = next;
  }
}

char* JsonArena::NewChunk(std::size_t bytes) {
  static_assert(sizeof(Chunk) % kArenaAlign == 0);
  auto* chunk = static_cast<Chunk*>(::operator new(sizeof(Chunk) + bytes));
  chunk->next = chunks_;
  chunk->bytes = bytes;
  chunks_ = chunk;
  return reinterpret_cast<char*>(chunk + 1);
}

inline void* JsonArena::Allocate(std::size_t bytes) {
  bytes = (bytes + kArenaAlign - 1) & ~(kArenaAlign - 1);
  if (static_cast<std::size_t>(limit_ - cursor_) < bytes) return AllocateSlow(bytes);
  void* p = cursor_;
  cursor_ += bytes;
  return p;
}

void* JsonArena::AllocateSlow(std::size_t bytes) {
  if (bytes > nextChunk_ / 2) return NewChunk(bytes);
  cursor_ = NewChunk(nextChunk_);
  limit_ = cursor_ + nextChunk_;
  nextChunk_ = std::min(nextChunk_ * 2, kLargestChunk);
  void* p = cursor_;
  cursor_ += bytes;
  return p;
}

JsonValue JsonArena::Text(JsonValue::Kind kind, std::string_view text) {
  JsonValue v;
  if (text.size() <= Layout::kInlineBytes) {
    Layout::SetInline(v, kind, text);
    return v;
  }
  void* block = Allocate(text.size());
  std::memcpy(block, text.data(), text.size());
  Layout::SetHeap(v, Layout::KindTag(kind), text.size(), block);
  return v;
}

JsonValue JsonArena::Array(std::span<JsonValue> elements) {
  const std::size_t n = elements.size();
  JsonValue* items = n == 0 ? nullptr : static_cast<JsonValue*>(Allocate(n * sizeof(JsonValue)));
  moveItems(items, elements.data(), n);
  JsonValue v;
  Layout::SetHeap(v, Layout::KindTag(JsonValue::Kind::kArray) | Layout::kExactFlag, n, items);
  return v;
}

JsonValue JsonArena::Object(std::span<JsonValue::Member> members) {
  const std::size_t n = members.size();
  JsonValue::Member* items = nullptr;
  if (n != 0) {
    auto* block = static_cast<ObjectBlock*>(Allocate(sizeof(ObjectBlock) + n * sizeof(JsonValue::Member)));
    block->next = objects_;
    block->count = 0;
    objects_ = block;
    items = block->Members();
    moveItems(items, members.data(), n);
    block->count = n;
  }
  JsonValue v;
  Layout::SetHeap(v, Layout::KindTag(JsonValue::Kind::kObject) | Layout::kExactFlag, n, items);
  return v;
}

JsonValue JsonArena::Root(JsonValue top) {
  const std::size_t n = Layout::Size(top);
  if (!(top.IsArray() || top.IsObject()) || n == 0) return JsonValue(top);  // an owned copy
  auto* root = static_cast<RootRecord*>(Allocate(sizeof(RootRecord)));
  *root = RootRecord{chunks_, objects_, Layout::Pointer(top)};
  chunks_ = nullptr;
  objects_ = nullptr;
  cursor_ = limit_ = nullptr;
  JsonValue v;
  Layout::SetHeap(v, Layout::KindTag(top.kind()) | Layout::kExactFlag | JsonValue::kOwnedFlag | Layout::kArenaRootFlag,
                  n, root);
  return v;
}

// ---------------------------------------------------------------------------
// JsonValue.

const void* JsonValue::Layout::Items(const JsonValue& v) {
  if ((Tag(v) & kArenaRootFlag) != 0) return static_cast<const JsonArena::RootRecord*>(Pointer(v))->items;
  return Pointer(v);
}

void JsonValue::Layout::SetCopy(JsonValue& v, const JsonValue& other) {
  switch (other.kind()) {
    case Kind::kNumber:
    case Kind::kString:
      SetOwnedText(v, other.kind(), other.Text());
      return;
    case Kind::kArray:
      SetHeap(v, KindTag(Kind::kArray) | kExactFlag | kOwnedFlag, Size(other),
              copyItems(static_cast<const JsonValue*>(Items(other)), Size(other)));
      return;
    case Kind::kObject:
      SetHeap(v, KindTag(Kind::kObject) | kExactFlag | kOwnedFlag, Size(other),
              copyItems(static_cast<const Member*>(Items(other)), Size(other)));
      return;
    case Kind::kNull:
    case Kind::kBool:
      std::memcpy(v.raw_, other.raw_, sizeof v.raw_);
      return;
  }
}

void JsonValue::Release() {
  void* block = Layout::Pointer(*this);
  if ((Layout::Tag(*this) & Layout::kArenaRootFlag) != 0) {
    const auto* root = static_cast<const JsonArena::RootRecord*>(block);
    JsonArena::Free(root->chunks, root->objects);  // the root record lives in the arena too
  } else if (kind() == Kind::kArray) {
    freeItems(static_cast<JsonValue*>(block), Layout::Size(*this));
  } else if (kind() == Kind::kObject) {
    freeItems(static_cast<Member*>(block), Layout::Size(*this));
  } else {
    DeleteWiped(block, Layout::Size(*this));  // a text
  }
  std::memset(raw_, 0, sizeof raw_);
}

JsonValue JsonValue::Null() { return JsonValue(); }

JsonValue JsonValue::Bool(bool b) {
  JsonValue v;
  Layout::Store(v, Layout::KindTag(Kind::kBool) | (b ? Layout::kTrueFlag : 0), 0);
  return v;
}

JsonValue JsonValue::Number(std::string_view text) {
  JsonValue v;
  Layout::SetOwnedText(v, Kind::kNumber, text);
  return v;
}

JsonValue JsonValue::String(std::string_view utf8) {
  JsonValue v;
  Layout::SetOwnedText(v, Kind::kString, utf8);
  return v;
}

JsonValue JsonValue::Array() {
  JsonValue v;
  Layout::SetHeap(v, Layout::KindTag(Kind::kArray) | Layout::kExactFlag, 0, nullptr);
  return v;
}

JsonValue JsonValue::Object() {
  JsonValue v;
  Layout::SetHeap(v, Layout::KindTag(Kind::kObject) | Layout::kExactFlag, 0, nullptr);
  return v;
}

JsonValue::JsonValue(const JsonValue& other) : raw_() { Layout::SetCopy(*this, other); }

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) {
    JsonValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

bool JsonValue::AsBool() const { return kind() == Kind::kBool && (Layout::Tag(*this) & Layout::kTrueFlag) != 0; }

std::string_view JsonValue::Text() const {
  if (kind() != Kind::kNumber && kind() != Kind::kString) return {};
  if ((Layout::Tag(*this) & Layout::kInlineFlag) != 0) return {reinterpret_cast<const char*>(raw_ + 2), raw_[1]};
  return {static_cast<const char*>(Layout::Pointer(*this)), Layout::Size(*this)};
}

std::span<const JsonValue> JsonValue::Elements() const {
  if (kind() != Kind::kArray || Layout::Size(*this) == 0) return {};
  return {static_cast<const JsonValue*>(Layout::Items(*this)), Layout::Size(*this)};
}

std::span<const JsonValue::Member> JsonValue::Members() const {
  if (kind() != Kind::kObject || Layout::Size(*this) == 0) return {};
  return {static_cast<const Member*>(Layout::Items(*this)), Layout::Size(*this)};
}

const JsonValue* JsonValue::Find(std::string_view name) const {
  for (const Member& m : Members()) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

void JsonValue::Append(JsonValue element) {
  if (!IsArray()) return;
  Layout::MakeOwned(*this);
  const std::size_t n = Layout::Size(*this);
  JsonValue* items = growForOne(static_cast<JsonValue*>(Layout::Pointer(*this)), n, Layout::Capacity(*this));
  new (items + n) JsonValue(std::move(element));
  // The block now has bit_ceil(n + 1) slots: no longer exact.
  Layout::SetHeap(*this, Layout::KindTag(Kind::kArray) | kOwnedFlag, n + 1, items);
}

void JsonValue::Set(std::string_view name, JsonValue value) {
  if (!IsObject()) return;
  Layout::MakeOwned(*this);
  const std::size_t n = Layout::Size(*this);
  auto* items = static_cast<Member*>(Layout::Pointer(*this));
  for (std::size_t i = 0; i < n; ++i) {
    if (items[i].name == name) {
      items[i].value = std::move(value);
      return;
    }
  }
  items = growForOne(items, n, Layout::Capacity(*this));
  new (items + n) Member{{name.data(), name.size()}, std::move(value)};
  Layout::SetHeap(*this, Layout::KindTag(Kind::kObject) | kOwnedFlag, n + 1, items);
}

void AppendMembersInNameOrder(const JsonValue& object, std::vector<const JsonValue::Member*>* out) {
  const std::size_t base = out->size();
  for (const JsonValue::Member& m : object.Members()) out->push_back(&m);
  // char_traits<char> compares characters as unsigned char: byte order.
  std::sort(out->begin() + static_cast<std::ptrdiff_t>(base), out->end(),
            [](const JsonValue::Member* a, const JsonValue::Member* b) { return a->name < b->name; });
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case JsonValue::Kind::kNull:
      return true;
    case JsonValue::Kind::kBool:
      return a.AsBool() == b.AsBool();
    case JsonValue::Kind::kNumber:
    case JsonValue::Kind::kString:
      return a.Text() == b.Text();
    case JsonValue::Kind::kArray:
      return std::ranges::equal(a.Elements(), b.Elements());
    case JsonValue::Kind::kObject: {
      if (a.Members().size() != b.Members().size()) return false;
      // Names are unique within an object, so pairing the members in name
      // order compares the two sets.
      std::vector<const JsonValue::Member*> sa, sb;
      AppendMembersInNameOrder(a, &sa);
      AppendMembersInNameOrder(b, &sb);
      for (std::size_t i = 0; i < sa.size(); ++i) {
        if (sa[i]->name != sb[i]->name || !(sa[i]->value == sb[i]->value)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace ostrel

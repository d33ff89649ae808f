// JsonValue storage, the strict reader and the response serialiser.
//
// The reader is a recursive descent over the input bytes. On entry of each
// Read function the cursor is wound past any whitespace to the first byte of
// the token it reads. Faults are found in input order and the first one ends
// the read. The recursion depth is bounded by kMaxJsonDepth + 1 levels.
//
// While a container is read its items are kept on one growing stack shared by
// all levels (nested containers sit above their parent's items and are popped
// when they close), and are then moved into a block of exactly their number in
// the read's arena, so a finished tree holds no spare capacity and is released
// in one go by its root.
#include "internal/nativehost/json.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

namespace ostrel {

static_assert(sizeof(JsonValue) == 16, "JsonValue is meant to stay sixteen bytes");
static_assert(sizeof(void*) == 8, "the representation packs a 64-bit pointer");
static_assert(std::endian::native == std::endian::little, "the tag is the low byte of the first word");

// ---------------------------------------------------------------------------
// Storage helpers.

namespace {

constexpr std::size_t kSizeShift = 8;

template <class T>
T* AllocateItems(std::size_t n) {
  return n == 0 ? nullptr : static_cast<T*>(::operator new(n * sizeof(T)));
}

template <class T>
void FreeItems(T* items, std::size_t n) {
  if (items == nullptr) return;
  for (std::size_t i = 0; i < n; ++i) items[i].~T();
  ::operator delete(items);
}

// Moves n live items into raw storage; the sources are left moved-from and
// still need destroying (or, for JsonValue, are null and need nothing).
template <class T>
void MoveItems(T* dst, T* src, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) new (dst + i) T(std::move(src[i]));
}

// The reader's arena: a list of chunks, each starting with the link to the
// next. Object blocks in it carry a header linking them together, so the
// member names (std::string, with storage of their own) can be destroyed
// without walking the tree.
struct ArenaChunk {
  ArenaChunk* next;
};

struct ObjectBlock {
  ObjectBlock* next;
  std::size_t count;
};
static_assert(sizeof(ObjectBlock) % alignof(JsonValue::Member) == 0);

// What the root of a read tree points to.
struct ArenaRoot {
  ArenaChunk* chunks;
  ObjectBlock* objects;
  void* items;
};

JsonValue::Member* BlockMembers(ObjectBlock* block) {
  return reinterpret_cast<JsonValue::Member*>(block + 1);
}

void FreeArena(ArenaChunk* chunks, ObjectBlock* objects) {
  for (ObjectBlock* b = objects; b != nullptr; b = b->next) {
    JsonValue::Member* members = BlockMembers(b);
    for (std::size_t i = 0; i < b->count; ++i) members[i].~Member();
  }
  while (chunks != nullptr) {
    ArenaChunk* next = chunks->next;
    ::operator delete(chunks);
    chunks = next;
  }
}

}  // namespace

std::size_t JsonValue::HeapSize() const {
  uint64_t head;
  std::memcpy(&head, raw_, sizeof head);
  return static_cast<std::size_t>(head >> kSizeShift);
}

void* JsonValue::HeapPtr() const {
  void* p;
  std::memcpy(&p, raw_ + 8, sizeof p);
  return p;
}

void JsonValue::SetHeap(uint8_t new_tag, std::size_t size, void* block) {
  const uint64_t head = static_cast<uint64_t>(new_tag) | (static_cast<uint64_t>(size) << kSizeShift);
  std::memcpy(raw_, &head, sizeof head);
  std::memcpy(raw_ + 8, &block, sizeof block);
}

void JsonValue::SetText(Kind k, std::string_view text) {
  if (text.size() <= kInlineBytes) {
    std::memset(raw_, 0, sizeof raw_);
    raw_[0] = static_cast<uint8_t>(static_cast<uint8_t>(k) | kInlineFlag);
    raw_[1] = static_cast<uint8_t>(text.size());
    if (!text.empty()) std::memcpy(raw_ + 2, text.data(), text.size());
    return;
  }
  char* block = static_cast<char*>(::operator new(text.size()));
  std::memcpy(block, text.data(), text.size());
  SetHeap(static_cast<uint8_t>(k), text.size(), block);
}

const void* JsonValue::Items() const {
  if ((tag() & kArenaRootFlag) != 0) return static_cast<const ArenaRoot*>(HeapPtr())->items;
  return HeapPtr();
}

std::size_t JsonValue::Capacity() const {
  const std::size_t n = HeapSize();
  if ((tag() & kExactFlag) != 0 || n == 0) return n;
  return std::bit_ceil(n);
}

void JsonValue::Release() {
  if ((tag() & kBorrowedFlag) != 0) {
    std::memset(raw_, 0, sizeof raw_);
    return;
  }
  if ((tag() & kArenaRootFlag) != 0) {
    const ArenaRoot* root = static_cast<const ArenaRoot*>(HeapPtr());
    FreeArena(root->chunks, root->objects);  // the root record lives in the arena too
    std::memset(raw_, 0, sizeof raw_);
    return;
  }
  switch (kind()) {
    case Kind::kNumber:
    case Kind::kString:
      if ((tag() & kInlineFlag) == 0) ::operator delete(HeapPtr());
      break;
    case Kind::kArray:
      FreeItems(static_cast<JsonValue*>(HeapPtr()), HeapSize());
      break;
    case Kind::kObject:
      FreeItems(static_cast<Member*>(HeapPtr()), HeapSize());
      break;
    default:
      break;
  }
  std::memset(raw_, 0, sizeof raw_);
}

void JsonValue::CopyFrom(const JsonValue& o) {
  switch (o.kind()) {
    case Kind::kNumber:
    case Kind::kString:
      SetText(o.kind(), o.Text());
      break;
    case Kind::kArray: {
      const std::size_t n = o.HeapSize();
      JsonValue* items = AllocateItems<JsonValue>(n);
      const JsonValue* src = static_cast<const JsonValue*>(o.Items());
      for (std::size_t i = 0; i < n; ++i) new (items + i) JsonValue(src[i]);
      SetHeap(static_cast<uint8_t>(Kind::kArray) | kExactFlag, n, items);
      break;
    }
    case Kind::kObject: {
      const std::size_t n = o.HeapSize();
      Member* items = AllocateItems<Member>(n);
      const Member* src = static_cast<const Member*>(o.Items());
      for (std::size_t i = 0; i < n; ++i) new (items + i) Member(src[i]);
      SetHeap(static_cast<uint8_t>(Kind::kObject) | kExactFlag, n, items);
      break;
    }
    default:
      std::memcpy(raw_, o.raw_, sizeof raw_);
      break;
  }
}

// ---------------------------------------------------------------------------
// JsonValue.

JsonValue::JsonValue() { std::memset(raw_, 0, sizeof raw_); }

JsonValue JsonValue::Null() { return JsonValue(); }

JsonValue JsonValue::Bool(bool b) {
  JsonValue v;
  v.raw_[0] = static_cast<uint8_t>(static_cast<uint8_t>(Kind::kBool) | (b ? kTrueFlag : 0));
  return v;
}

JsonValue JsonValue::Number(std::string_view text) {
  JsonValue v;
  v.SetText(Kind::kNumber, text);
  return v;
}

JsonValue JsonValue::String(std::string_view utf8) {
  JsonValue v;
  v.SetText(Kind::kString, utf8);
  return v;
}

JsonValue JsonValue::Array() {
  JsonValue v;
  v.SetHeap(static_cast<uint8_t>(Kind::kArray) | kExactFlag, 0, nullptr);
  return v;
}

JsonValue JsonValue::Object() {
  JsonValue v;
  v.SetHeap(static_cast<uint8_t>(Kind::kObject) | kExactFlag, 0, nullptr);
  return v;
}

JsonValue::JsonValue(const JsonValue& o) {
  std::memset(raw_, 0, sizeof raw_);
  CopyFrom(o);
}

JsonValue::JsonValue(JsonValue&& o) noexcept {
  std::memcpy(raw_, o.raw_, sizeof raw_);
  std::memset(o.raw_, 0, sizeof o.raw_);
}

JsonValue& JsonValue::operator=(const JsonValue& o) {
  if (this != &o) {
    JsonValue copy(o);
    *this = std::move(copy);
  }
  return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& o) noexcept {
  if (this != &o) {
    Release();
    std::memcpy(raw_, o.raw_, sizeof raw_);
    std::memset(o.raw_, 0, sizeof o.raw_);
  }
  return *this;
}

JsonValue::Kind JsonValue::kind() const { return static_cast<Kind>(tag() & kKindMask); }

bool JsonValue::AsBool() const { return kind() == Kind::kBool && (tag() & kTrueFlag) != 0; }

std::string_view JsonValue::Text() const {
  if (kind() != Kind::kNumber && kind() != Kind::kString) return {};
  if ((tag() & kInlineFlag) != 0) return {reinterpret_cast<const char*>(raw_ + 2), raw_[1]};
  return {static_cast<const char*>(HeapPtr()), HeapSize()};
}

std::span<const JsonValue> JsonValue::Elements() const {
  if (kind() != Kind::kArray || HeapSize() == 0) return {};
  return {static_cast<const JsonValue*>(Items()), HeapSize()};
}

std::span<const JsonValue::Member> JsonValue::Members() const {
  if (kind() != Kind::kObject || HeapSize() == 0) return {};
  return {static_cast<const Member*>(Items()), HeapSize()};
}

const JsonValue* JsonValue::Find(std::string_view name) const {
  for (const Member& m : Members()) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

namespace {

// Makes room for one more item in a block of `size` items and `capacity`
// slots; returns the block to use (the old one, or a larger one with the items
// moved over and the old block freed).
template <class T>
T* GrowForOne(T* items, std::size_t size, std::size_t capacity) {
  if (size < capacity) return items;
  const std::size_t grown = std::bit_ceil(size + 1);
  T* fresh = AllocateItems<T>(grown);
  MoveItems(fresh, items, size);
  FreeItems(items, size);
  return fresh;
}

}  // namespace

void JsonValue::MakeOwned() {
  if ((tag() & (kBorrowedFlag | kArenaRootFlag)) == 0) return;
  JsonValue copy(*this);
  *this = std::move(copy);
}

void JsonValue::Append(JsonValue element) {
  if (!IsArray()) return;
  MakeOwned();
  const std::size_t n = HeapSize();
  JsonValue* items = GrowForOne(static_cast<JsonValue*>(HeapPtr()), n, Capacity());
  new (items + n) JsonValue(std::move(element));
  // A block with room to spare is never exact, and a grown one is not either.
  SetHeap(static_cast<uint8_t>(Kind::kArray), n + 1, items);
}

void JsonValue::Set(std::string_view name, JsonValue value) {
  if (!IsObject()) return;
  MakeOwned();
  const std::size_t n = HeapSize();
  Member* items = static_cast<Member*>(HeapPtr());
  for (std::size_t i = 0; i < n; ++i) {
    if (items[i].name == name) {
      items[i].value = std::move(value);
      return;
    }
  }
  Member* grown = GrowForOne(items, n, Capacity());
  new (grown + n) Member{std::string(name), std::move(value)};
  SetHeap(static_cast<uint8_t>(Kind::kObject), n + 1, grown);
}

namespace {

bool NameLess(const JsonValue::Member* a, const JsonValue::Member* b) {
  return std::string_view(a->name) < std::string_view(b->name);
}

std::vector<const JsonValue::Member*> SortedMembers(std::span<const JsonValue::Member> members) {
  std::vector<const JsonValue::Member*> order;
  order.reserve(members.size());
  for (const auto& m : members) order.push_back(&m);
  std::sort(order.begin(), order.end(), NameLess);
  return order;
}

// Objects up to this size are compared by looking each name up directly.
constexpr std::size_t kDirectCompareMembers = 8;

}  // namespace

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
    case JsonValue::Kind::kArray: {
      auto ea = a.Elements();
      auto eb = b.Elements();
      if (ea.size() != eb.size()) return false;
      for (std::size_t i = 0; i < ea.size(); ++i) {
        if (!(ea[i] == eb[i])) return false;
      }
      return true;
    }
    case JsonValue::Kind::kObject: {
      auto ma = a.Members();
      auto mb = b.Members();
      if (ma.size() != mb.size()) return false;
      // Names are unique within an object, so equal sizes and every member of
      // one found equal in the other means the same set of members.
      if (ma.size() <= kDirectCompareMembers) {
        for (const auto& m : ma) {
          const JsonValue* other = b.Find(m.name);
          if (other == nullptr || !(m.value == *other)) return false;
        }
        return true;
      }
      auto sa = SortedMembers(ma);
      auto sb = SortedMembers(mb);
      for (std::size_t i = 0; i < sa.size(); ++i) {
        if (sa[i]->name != sb[i]->name || !(sa[i]->value == sb[i]->value)) return false;
      }
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// The reader.

namespace {

enum class ReadStatus : uint8_t { kOk, kInvalid, kDuplicate };

// Byte classes inside a string: 1 for the bytes that end a plain run (the
// quotation mark, the backslash and the control characters).
struct StringStops {
  bool stop[256];
  constexpr StringStops() : stop() {
    for (int c = 0; c < 0x20; ++c) stop[c] = true;
    stop[static_cast<unsigned char>('"')] = true;
    stop[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr StringStops kStringStops;

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Nonzero when some byte of w is '"', '\\' or below 0x20. Bytes at or above
// 0x80 never match. (A match may also mark bytes above it; callers only use
// the word as a yes/no and then look byte by byte.)
inline uint64_t StringStopInWord(uint64_t w) {
  const uint64_t quote = w ^ (kOnes * '"');
  const uint64_t backslash = w ^ (kOnes * '\\');
  const uint64_t zero_quote = (quote - kOnes) & ~quote;
  const uint64_t zero_backslash = (backslash - kOnes) & ~backslash;
  const uint64_t control = (w - kOnes * 0x20) & ~w;
  return (zero_quote | zero_backslash | control) & kHighs;
}

inline int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


constexpr uint32_t kReplacementChar = 0xFFFD;

// Objects with more members than this find repeated names through a hash
// table instead of comparing with every earlier name.
constexpr std::size_t kLinearNameSearch = 16;

inline uint64_t HashName(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

}  // namespace

namespace {

// Bump allocation for one read. Chunks double from kFirstChunk up to
// kLargestChunk; a request larger than half the current chunk size gets a
// chunk of its own, so the slack stays small.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  void* Allocate(std::size_t n) {
    n = (n + kAlign - 1) & ~(kAlign - 1);
    if (static_cast<std::size_t>(limit_ - cursor_) < n) return AllocateSlow(n);
    void* p = cursor_;
    cursor_ += n;
    return p;
  }
  ArenaChunk* chunks() const { return chunks_; }
  // Hands the chunks over to a new owner.
  void Forget() { chunks_ = nullptr; }

 private:
  static constexpr std::size_t kAlign = 8;
  static constexpr std::size_t kFirstChunk = 1024;
  static constexpr std::size_t kLargestChunk = 256 * 1024;
  static constexpr std::size_t kChunkHeader = (sizeof(ArenaChunk) + kAlign - 1) & ~(kAlign - 1);

  char* NewChunk(std::size_t bytes) {
    auto* chunk = static_cast<ArenaChunk*>(::operator new(kChunkHeader + bytes));
    chunk->next = chunks_;
    chunks_ = chunk;
    return reinterpret_cast<char*>(chunk) + kChunkHeader;
  }

  void* AllocateSlow(std::size_t n) {
    if (n > next_chunk_ / 2) return NewChunk(n);
    cursor_ = NewChunk(next_chunk_);
    limit_ = cursor_ + next_chunk_;
    next_chunk_ = std::min(next_chunk_ * 2, kLargestChunk);
    void* p = cursor_;
    cursor_ += n;
    return p;
  }

  ArenaChunk* chunks_ = nullptr;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  std::size_t next_chunk_ = kFirstChunk;
};

}  // namespace

class JsonReader {
 public:
  JsonReader(const uint8_t* data, std::size_t size) : input_begin_(data), p_(data), end_(data + size) {}
  ~JsonReader() {
    FreeItems(elems_, elem_count_);
    FreeArena(arena_.chunks(), objects_);
  }

  // Reads the whole input into *out. A non-empty array or object at the top
  // takes over the arena; anything else is copied out of it.
  ReadStatus Read(JsonValue* out) {
    JsonValue top;
    const ReadStatus st = ReadTop(&top);
    if (st != ReadStatus::kOk) return st;
    if ((top.IsArray() || top.IsObject()) && top.HeapSize() != 0) {
      auto* root = static_cast<ArenaRoot*>(arena_.Allocate(sizeof(ArenaRoot)));
      root->chunks = arena_.chunks();
      root->objects = objects_;
      root->items = top.HeapPtr();
      out->SetHeap(static_cast<uint8_t>(top.kind()) | JsonValue::kExactFlag | JsonValue::kArenaRootFlag,
                   top.HeapSize(), root);
      arena_.Forget();
      objects_ = nullptr;
      return st;
    }
    JsonValue owned(top);  // a scalar or an empty container
    *out = std::move(owned);
    return st;
  }
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  ReadStatus ReadTop(JsonValue* out) {
    SkipSpace();
    const ReadStatus st = ReadValue(0, out);
    if (st != ReadStatus::kOk) return st;
    SkipSpace();
    if (p_ != end_) return ReadStatus::kInvalid;  // trailing data
    return ReadStatus::kOk;
  }

 private:
  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // The cursor is on the first byte of a value (or at the end).
  ReadStatus ReadValue(int depth, JsonValue* out) {
    if (depth > kMaxJsonDepth) return ReadStatus::kInvalid;  // nesting limit
    if (p_ == end_) return ReadStatus::kInvalid;
    switch (*p_) {
      case '{':
        return ReadObject(depth, out);
      case '[':
        return ReadArray(depth, out);
      case '"': {
        std::string_view text;
        if (!ReadString(&text)) return ReadStatus::kInvalid;
        PlaceText(JsonValue::Kind::kString, reinterpret_cast<const uint8_t*>(text.data()), text.size(), out);
        return ReadStatus::kOk;
      }
      case 't':
        return ReadLiteral("true", JsonValue::Bool(true), out);
      case 'f':
        return ReadLiteral("false", JsonValue::Bool(false), out);
      case 'n':
        return ReadLiteral("null", JsonValue(), out);
      default:
        return ReadNumber(out);
    }
  }

  ReadStatus ReadLiteral(std::string_view word, JsonValue value, JsonValue* out) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return ReadStatus::kInvalid;
    }
    p_ += word.size();
    *out = std::move(value);
    return ReadStatus::kOk;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  ReadStatus ReadNumber(JsonValue* out) {
    const uint8_t* start = p_;
    const uint8_t* p = p_;
    auto digit = [&](const uint8_t* q) { return q != end_ && *q >= '0' && *q <= '9'; };
    if (p != end_ && *p == '-') ++p;
    if (!digit(p)) return ReadStatus::kInvalid;
    if (*p == '0') {
      ++p;
    } else {
      while (digit(p)) ++p;
    }
    if (p != end_ && *p == '.') {
      ++p;
      if (!digit(p)) return ReadStatus::kInvalid;
      while (digit(p)) ++p;
    }
    if (p != end_ && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p != end_ && (*p == '+' || *p == '-')) ++p;
      if (!digit(p)) return ReadStatus::kInvalid;
      while (digit(p)) ++p;
    }
    p_ = p;
    PlaceText(JsonValue::Kind::kNumber, start, static_cast<std::size_t>(p - start), out);
    return ReadStatus::kOk;
  }

  // Stores text in a null *out: in place when short, otherwise in the arena.
  // `src` may point into the input or into the scratch buffer.
  void PlaceText(JsonValue::Kind k, const uint8_t* src, std::size_t n, JsonValue* out) {
    unsigned char* raw = out->raw_;
    if (n > JsonValue::kInlineBytes) {
      void* block = arena_.Allocate(n);
      std::memcpy(block, src, n);
      out->SetHeap(static_cast<uint8_t>(k) | JsonValue::kBorrowedFlag, n, block);
      return;
    }
    raw[0] = static_cast<uint8_t>(static_cast<uint8_t>(k) | JsonValue::kInlineFlag);
    raw[1] = static_cast<uint8_t>(n);
    const auto at = reinterpret_cast<uintptr_t>(src);
    const bool in_input =
        at >= reinterpret_cast<uintptr_t>(input_begin_) && at <= reinterpret_cast<uintptr_t>(end_);
    if (in_input && static_cast<std::size_t>(end_ - src) >= JsonValue::kInlineBytes) {
      // Two fixed-size loads cover bytes 0..13; the bytes past the text are
      // masked off so the unused part stays zero.
      uint64_t lo, hi;
      std::memcpy(&lo, src, 8);
      std::memcpy(&hi, src + 6, 8);
      const uint64_t lo_mask = n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
      const uint64_t hi_mask = n <= 6    ? 0
                               : n >= 14 ? ~uint64_t{0}
                                         : (uint64_t{1} << (8 * (n - 6))) - 1;
      lo &= lo_mask;
      hi &= hi_mask;
      std::memcpy(raw + 2, &lo, 8);
      std::memcpy(raw + 8, &hi, 8);
      return;
    }
    for (std::size_t i = 0; i < n; ++i) raw[2 + i] = src[i];
  }

  // The cursor is on the opening quotation mark. On success *text is the
  // decoded text: a view of the input when there is no escape, otherwise of
  // the scratch buffer (valid until the next string is read).
  bool ReadString(std::string_view* text) {
    const uint8_t* start = ++p_;
    const uint8_t* p = FindStringStop(start);
    if (p == end_) return false;
    if (*p == '"') {
      *text = std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
      p_ = p + 1;
      return true;
    }
    scratch_.assign(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
    for (;;) {
      if (p == end_ || *p < 0x20) return false;
      if (*p == '"') break;
      // A backslash.
      ++p;
      if (p == end_) return false;
      switch (*p++) {
        case '"': scratch_.push_back('"'); break;
        case '\\': scratch_.push_back('\\'); break;
        case '/': scratch_.push_back('/'); break;
        case 'b': scratch_.push_back('\b'); break;
        case 'f': scratch_.push_back('\f'); break;
        case 'n': scratch_.push_back('\n'); break;
        case 'r': scratch_.push_back('\r'); break;
        case 't': scratch_.push_back('\t'); break;
        case 'u': {
          int32_t cp = ReadHex4(p);
          if (cp < 0) return false;
          p += 4;
          if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Only a high surrogate directly followed by an escaped low one
            // makes a pair; anything else is U+FFFD and the next escape is
            // read on its own.
            int32_t low = -1;
            if (cp <= 0xDBFF && end_ - p >= 6 && p[0] == '\\' && p[1] == 'u') low = ReadHex4(p + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              p += 6;
            } else {
              cp = kReplacementChar;
            }
          }
          AppendUTF8(scratch_, static_cast<char32_t>(cp));
          break;
        }
        default:
          return false;
      }
      const uint8_t* run = p;
      p = FindStringStop(run);
      scratch_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    }
    p_ = p + 1;
    *text = scratch_;
    return true;
  }

  // Four hexadecimal digits at p (bounds checked), or -1.
  int32_t ReadHex4(const uint8_t* p) const {
    if (end_ - p < 4) return -1;
    int32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = HexValue(p[i]);
      if (h < 0) return -1;
      v = (v << 4) | h;
    }
    return v;
  }

  // The first byte at or after p that ends a plain string run, or end_.
  const uint8_t* FindStringStop(const uint8_t* p) const {
    for (;;) {
      while (end_ - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        if (StringStopInWord(w) != 0) break;
        p += 8;
      }
      const uint8_t* limit = std::min(end_, p + 8);
      while (p != limit) {
        if (kStringStops.stop[*p]) return p;
        ++p;
      }
      if (p == end_) return p;
    }
  }

  void PushElement(JsonValue* value) {
    if (elem_count_ == elem_capacity_) {
      const std::size_t grown = elem_capacity_ == 0 ? 64 : elem_capacity_ * 2;
      JsonValue* fresh = AllocateItems<JsonValue>(grown);
      MoveItems(fresh, elems_, elem_count_);
      FreeItems(elems_, elem_count_);
      elems_ = fresh;
      elem_capacity_ = grown;
    }
    new (elems_ + elem_count_) JsonValue(std::move(*value));
    ++elem_count_;
  }

  // The cursor is on '['.
  ReadStatus ReadArray(int depth, JsonValue* out) {
    ++p_;
    SkipSpace();
    const std::size_t base = elem_count_;
    if (p_ != end_ && *p_ == ']') {
      ++p_;
    } else {
      for (;;) {
        JsonValue element;
        const ReadStatus st = ReadValue(depth + 1, &element);
        if (st != ReadStatus::kOk) return st;
        PushElement(&element);
        SkipSpace();
        if (p_ == end_) return ReadStatus::kInvalid;
        const uint8_t c = *p_++;
        if (c == ']') break;
        if (c != ',') return ReadStatus::kInvalid;  // array delimiter
        SkipSpace();
      }
    }
    const std::size_t n = elem_count_ - base;
    JsonValue* items = n == 0 ? nullptr : static_cast<JsonValue*>(arena_.Allocate(n * sizeof(JsonValue)));
    MoveItems(items, elems_ + base, n);
    // The moved-from slots are null: dropping them needs no destructor.
    elem_count_ = base;
    out->SetHeap(static_cast<uint8_t>(JsonValue::Kind::kArray) | JsonValue::kExactFlag | JsonValue::kBorrowedFlag,
                 n, items);
    return ReadStatus::kOk;
  }

  // True when `name` is already a member of the object whose members start
  // at members_[base]; `table` is that object's hash index once it has grown
  // past kLinearNameSearch members (slots hold member index + 1).
  bool RepeatsName(std::size_t base, std::string_view name, std::vector<uint32_t>& table) {
    const std::size_t count = members_.size() - base;
    if (count < kLinearNameSearch) {
      for (std::size_t i = base; i < members_.size(); ++i) {
        if (members_[i].name == name) return true;
      }
      return false;
    }
    if (table.size() < count * 2) {
      table.assign(std::bit_ceil(count * 4), 0);
      for (std::size_t i = 0; i < count; ++i) InsertName(base, table, i);
    }
    const std::size_t mask = table.size() - 1;
    for (std::size_t slot = HashName(name) & mask;; slot = (slot + 1) & mask) {
      if (table[slot] == 0) return false;
      if (members_[base + table[slot] - 1].name == name) return true;
    }
  }

  void InsertName(std::size_t base, std::vector<uint32_t>& table, std::size_t index) {
    const std::size_t mask = table.size() - 1;
    std::size_t slot = HashName(members_[base + index].name) & mask;
    while (table[slot] != 0) slot = (slot + 1) & mask;
    table[slot] = static_cast<uint32_t>(index + 1);
  }

  // The cursor is on '{'.
  ReadStatus ReadObject(int depth, JsonValue* out) {
    ++p_;
    SkipSpace();
    const std::size_t base = members_.size();
    std::vector<uint32_t> table;
    if (p_ != end_ && *p_ == '}') {
      ++p_;
    } else {
      for (;;) {
        if (p_ == end_ || *p_ != '"') return ReadStatus::kInvalid;  // object key
        std::string_view name;
        if (!ReadString(&name)) return ReadStatus::kInvalid;
        if (RepeatsName(base, name, table)) return ReadStatus::kDuplicate;
        members_.push_back(JsonValue::Member{std::string(name), JsonValue()});
        const std::size_t index = members_.size() - 1;
        if (!table.empty()) InsertName(base, table, index - base);
        SkipSpace();
        if (p_ == end_ || *p_ != ':') return ReadStatus::kInvalid;
        ++p_;
        SkipSpace();
        JsonValue value;
        const ReadStatus st = ReadValue(depth + 1, &value);
        if (st != ReadStatus::kOk) return st;
        members_[index].value = std::move(value);
        SkipSpace();
        if (p_ == end_) return ReadStatus::kInvalid;
        const uint8_t c = *p_++;
        if (c == '}') break;
        if (c != ',') return ReadStatus::kInvalid;  // object delimiter
        SkipSpace();
      }
    }
    const std::size_t n = members_.size() - base;
    JsonValue::Member* items = nullptr;
    if (n != 0) {
      auto* block = static_cast<ObjectBlock*>(arena_.Allocate(sizeof(ObjectBlock) + n * sizeof(JsonValue::Member)));
      block->next = objects_;
      block->count = 0;
      objects_ = block;
      items = BlockMembers(block);
      MoveItems(items, members_.data() + base, n);
      block->count = n;
      members_.resize(base);
    }
    out->SetHeap(static_cast<uint8_t>(JsonValue::Kind::kObject) | JsonValue::kExactFlag | JsonValue::kBorrowedFlag,
                 n, items);
    return ReadStatus::kOk;
  }

  const uint8_t* const input_begin_;
  const uint8_t* p_;
  const uint8_t* const end_;
  Arena arena_;
  // Object blocks in the arena, newest first.
  ObjectBlock* objects_ = nullptr;
  // Element stack shared by all open arrays (raw storage, elem_count_ live).
  JsonValue* elems_ = nullptr;
  std::size_t elem_count_ = 0;
  std::size_t elem_capacity_ = 0;
  // Member stack shared by all open objects.
  std::vector<JsonValue::Member> members_;
  // Decoded text of the last string that held escapes.
  std::string scratch_;
};

HostResult<JsonValue> StrictJSON(std::span<const uint8_t> input) {
  if (!IsValidUTF8(input)) return problem(kInvalidMessage, kMsgInvalidJson);
  JsonValue value;
  ReadStatus st;
  {
    JsonReader reader(input.data(), input.size());
    st = reader.Read(&value);
  }
  switch (st) {
    case ReadStatus::kOk:
      return value;
    case ReadStatus::kDuplicate:
      return problem(kInvalidMessage, kMsgDuplicateJson);
    case ReadStatus::kInvalid:
      break;
  }
  return problem(kInvalidMessage, kMsgInvalidJson);
}

HostResult<JsonValue> StrictJSON(std::string_view input) {
  return StrictJSON(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(input.data()), input.size()));
}

// ---------------------------------------------------------------------------
// The serialiser.

namespace {

// How each ASCII byte is written inside a string: 0 unchanged, 1 as a short
// escape (second character in kShortEscape), 2 as \u00xx.
struct EscapeTable {
  uint8_t how[128];
  char short_escape[128];
  constexpr EscapeTable() : how(), short_escape() {
    for (int c = 0; c < 0x20; ++c) how[c] = 2;
    const char pairs[][2] = {{'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\t', 't'},
                             {'\n', 'n'}, {'\f', 'f'}, {'\r', 'r'}};
    for (const auto& p : pairs) {
      how[static_cast<unsigned char>(p[0])] = 1;
      short_escape[static_cast<unsigned char>(p[0])] = p[1];
    }
    how[static_cast<unsigned char>('<')] = 2;
    how[static_cast<unsigned char>('>')] = 2;
    how[static_cast<unsigned char>('&')] = 2;
  }
};
constexpr EscapeTable kEscapes;

constexpr char kHexDigits[] = "0123456789abcdef";

void WriteUnicodeEscape(std::string& out, uint32_t unit) {
  const char esc[6] = {'\\', 'u', kHexDigits[(unit >> 12) & 0xF], kHexDigits[(unit >> 8) & 0xF],
                       kHexDigits[(unit >> 4) & 0xF], kHexDigits[unit & 0xF]};
  out.append(esc, sizeof esc);
}

// Length of the well-formed UTF-8 sequence that starts s[i] (a byte >= 0x80),
// or 0 when there is none.
std::size_t SequenceLength(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  if (s.size() - i < len) return 0;
  return IsValidUTF8(s.substr(i, len)) ? len : 0;
}

void WriteString(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t run = 0;  // start of the pending unchanged run
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (kEscapes.how[c] == 0) {
        ++i;
        continue;
      }
      out.append(s.data() + run, i - run);
      if (kEscapes.how[c] == 1) {
        out.push_back('\\');
        out.push_back(kEscapes.short_escape[c]);
      } else {
        WriteUnicodeEscape(out, c);
      }
      run = ++i;
      continue;
    }
    const std::size_t len = SequenceLength(s, i);
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      // U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR.
      out.append(s.data() + run, i - run);
      WriteUnicodeEscape(out, static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      run = i += 3;
    } else if (len == 0) {
      // Not UTF-8 (only a value built in code can hold this): the byte is
      // written as U+FFFD so the response stays well-formed.
      out.append(s.data() + run, i - run);
      out.append("\xEF\xBF\xBD");
      run = ++i;
    } else {
      i += len;
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void WriteValue(std::string& out, const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::kNull:
      out.append("null");
      return;
    case JsonValue::Kind::kBool:
      out.append(v.AsBool() ? "true" : "false");
      return;
    case JsonValue::Kind::kNumber:
      out.append(v.Text());
      return;
    case JsonValue::Kind::kString:
      WriteString(out, v.Text());
      return;
    case JsonValue::Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const JsonValue& e : v.Elements()) {
        if (!first) out.push_back(',');
        first = false;
        WriteValue(out, e);
      }
      out.push_back(']');
      return;
    }
    case JsonValue::Kind::kObject: {
      out.push_back('{');
      bool first = true;
      for (const JsonValue::Member* m : SortedMembers(v.Members())) {
        if (!first) out.push_back(',');
        first = false;
        WriteString(out, m->name);
        out.push_back(':');
        WriteValue(out, m->value);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

std::string SerializeJSON(const JsonValue& value) {
  std::string out;
  WriteValue(out, value);
  return out;
}

}  // namespace ostrel

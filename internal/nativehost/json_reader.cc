// The strict reader: a recursive descent over the input bytes.
//
// On entry of each Read function the cursor is on the first byte of the token
// it reads, whitespace already skipped. Faults are found in input order: the
// first one is recorded in fault_ and every Read function returns at once from
// then on, so the first fault decides the message. The recursion depth is
// bounded by kMaxJsonDepth + 1 levels.
//
// While a container is read, its finished items wait on a stack shared by all
// levels (elements_ for arrays, members_ for objects: a nested container's
// items sit above its parent's and are gone when it closes). When it closes
// they move into a block of exactly their number in the arena, so a finished
// tree holds no spare capacity and is released in one go by its root.
//
// The input is secret (secret.h). The member stack is a secret container, so
// every block it releases, when it grows and at the end, is zeroed; the
// scratch text (ScratchText) and the arena zero their own. The element stack needs less: a
// JsonValue leaves all zero behind when it is moved, so the blocks it leaves
// when it grows hold only zeros, and the reader zeroes whatever elements are
// still on it when it ends (after a fault).
#include "internal/nativehost/json_reader.h"

#include <bit>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "internal/nativehost/ascii.h"
#include "internal/nativehost/keyed_hash.h"
#include "internal/nativehost/utf8.h"

namespace ostrel {
namespace {

// Name comparisons and index probes made by every read so far, for the tests
// that bound the work a frame can cause (NameProbesForTesting).
std::size_t nameProbes = 0;

enum class Fault : uint8_t { kNone, kInvalid, kDuplicate };

// The bytes that end a plain run inside a string: the quotation mark, the
// backslash and the control characters.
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

// The high bit of each byte of w (read little-endian) that is '"', '\\' or
// below 0x20; bytes at or above 0x80 never match. A borrow may also mark a
// byte above a match, never one below it, so the lowest mark is exact.
inline uint64_t stringStopInWord(uint64_t w) {
  const uint64_t quote = w ^ (kOnes * '"');
  const uint64_t backslash = w ^ (kOnes * '\\');
  const uint64_t zeroQuote = (quote - kOnes) & ~quote;
  const uint64_t zeroBackslash = (backslash - kOnes) & ~backslash;
  const uint64_t control = (w - kOnes * 0x20) & ~w;
  return (zeroQuote | zeroBackslash | control) & kHighs;
}

constexpr char32_t kReplacementChar = 0xFFFD;

// Objects with more members than this find repeated names through a hash
// index instead of comparing with every earlier name, so a 1 MiB object of
// short names is not a quadratic amount of work. The index hashes names with
// the process's secret key (NameHash), so names chosen to collide cost no
// more than any others.
constexpr std::size_t kLinearNameSearch = 16;

// The decoded text of the last string that held escapes. Decoding never
// lengthens a text, so room for the rest of the input is taken once, at the
// first such string, and the text never has to grow; pages of it that are
// never written are never touched. The bytes ever written, and only those,
// are zeroed when it is released: they held input (secret.h).
class ScratchText {
 public:
  ScratchText() = default;
  ScratchText(const ScratchText&) = delete;
  ScratchText& operator=(const ScratchText&) = delete;
  ~ScratchText() {
    wipe(data_, written_);
    ::operator delete(data_);
  }

  // Starts an empty text of at most `capacity` bytes.
  void Start(std::size_t capacity) {
    if (data_ == nullptr) data_ = static_cast<char*>(::operator new(capacity));
    size_ = 0;
  }
  void Append(const char* bytes, std::size_t n) {
    std::memcpy(data_ + size_, bytes, n);
    Grew(n);
  }
  void push_back(char c) {
    data_[size_] = c;
    Grew(1);
  }
  std::string_view View() const { return {data_, size_}; }

 private:
  void Grew(std::size_t n) {
    size_ += n;
    if (size_ > written_) written_ = size_;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t written_ = 0;
};

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> input) : p_(input.data()), end_(input.data() + input.size()) {}
  // The elements left on the stack are the arena's values or scalars held in
  // place, which own nothing: zeroing them leaves null values to destroy.
  ~Reader() { wipe(elements_.data(), elements_.size() * sizeof(JsonValue)); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The whole input as one value; null when a fault was found (see FaultFound()).
  JsonValue ReadAll() {
    SkipSpace();
    JsonValue top = ReadValue(0);
    if (fault_ != Fault::kNone) return {};
    SkipSpace();
    if (p_ != end_) return Fail(Fault::kInvalid);  // trailing data
    return arena_.Root(std::move(top));
  }

  Fault FaultFound() const { return fault_; }

 private:
  JsonValue Fail(Fault fault) {
    fault_ = fault;
    return {};
  }

  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  JsonValue ReadValue(int depth) {
    if (depth > kMaxJsonDepth) return Fail(Fault::kInvalid);  // nesting limit
    if (p_ == end_) return Fail(Fault::kInvalid);
    switch (*p_) {
      case '{':
        return ReadObject(depth);
      case '[':
        return ReadArray(depth);
      case '"': {
        std::string_view text;
        if (!ReadString(&text)) return Fail(Fault::kInvalid);
        return arena_.Text(JsonValue::Kind::kString, text);
      }
      case 't':
        return ReadLiteral("true", JsonValue::Bool(true));
      case 'f':
        return ReadLiteral("false", JsonValue::Bool(false));
      case 'n':
        return ReadLiteral("null", JsonValue());
      default:
        return ReadNumber();
    }
  }

  JsonValue ReadLiteral(std::string_view word, JsonValue value) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return Fail(Fault::kInvalid);
    }
    p_ += word.size();
    return value;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  JsonValue ReadNumber() {
    const uint8_t* start = p_;
    const uint8_t* p = p_;
    auto digit = [&](const uint8_t* q) { return q != end_ && IsAsciiDigit(static_cast<char>(*q)); };
    if (p != end_ && *p == '-') ++p;
    if (!digit(p)) return Fail(Fault::kInvalid);
    if (*p == '0') {
      ++p;
    } else {
      while (digit(p)) ++p;
    }
    if (p != end_ && *p == '.') {
      ++p;
      if (!digit(p)) return Fail(Fault::kInvalid);
      while (digit(p)) ++p;
    }
    if (p != end_ && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p != end_ && (*p == '+' || *p == '-')) ++p;
      if (!digit(p)) return Fail(Fault::kInvalid);
      while (digit(p)) ++p;
    }
    p_ = p;
    return arena_.Text(JsonValue::Kind::kNumber,
                       std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start)));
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
    // With escapes the decoded text is built in scratch_. `run` starts the
    // bytes still to be copied as they are. The escapes \" \\ and \/ stand
    // for their own second byte, so that byte just starts the next run: one
    // append per escape in the common case of quoted JSON inside a string.
    scratch_.Start(static_cast<std::size_t>(end_ - start));
    const uint8_t* run = start;
    for (;;) {
      if (p == end_ || *p < 0x20) return false;
      if (*p == '"') break;
      // A backslash.
      scratch_.Append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
      ++p;
      if (p == end_) return false;
      const uint8_t escape = *p++;
      run = p;
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          run = p - 1;
          break;  // the byte itself starts the next run
        case 'b':
          scratch_.push_back('\b');
          break;
        case 'f':
          scratch_.push_back('\f');
          break;
        case 'n':
          scratch_.push_back('\n');
          break;
        case 'r':
          scratch_.push_back('\r');
          break;
        case 't':
          scratch_.push_back('\t');
          break;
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
          run = p;
          break;
        }
        default:
          return false;
      }
      p = FindStringStop(p);
    }
    scratch_.Append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    p_ = p + 1;
    *text = scratch_.View();
    return true;
  }

  // Four hexadecimal digits at p (bounds checked), or -1.
  int32_t ReadHex4(const uint8_t* p) const {
    if (end_ - p < 4) return -1;
    int32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = HexDigitValue(static_cast<char>(p[i]));
      if (h < 0) return -1;
      v = (v << 4) | h;
    }
    return v;
  }

  // The first byte at or after p that ends a plain string run, or end_.
  // Eight bytes at a time while eight remain.
  const uint8_t* FindStringStop(const uint8_t* p) const {
    while (end_ - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, sizeof w);
      if (const uint64_t stops = stringStopInWord(w); stops != 0) return p + std::countr_zero(stops) / 8;
      p += 8;
    }
    while (p != end_ && !kStringStops.stop[*p]) ++p;
    return p;
  }

  // The cursor is on '['.
  JsonValue ReadArray(int depth) {
    ++p_;
    SkipSpace();
    const std::size_t base = elements_.size();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
    } else {
      for (;;) {
        elements_.push_back(ReadValue(depth + 1));
        if (fault_ != Fault::kNone) return {};
        SkipSpace();
        if (p_ == end_) return Fail(Fault::kInvalid);
        const uint8_t c = *p_++;
        if (c == ']') break;
        if (c != ',') return Fail(Fault::kInvalid);  // array delimiter
        SkipSpace();
      }
    }
    return CloseArray(base);
  }

  // The array of the elements from elements_[base] on, which leave the stack.
  // (Its own function so that the result is built in place: the callers
  // return other values on their fault paths.)
  JsonValue CloseArray(std::size_t base) {
    JsonValue array = arena_.Array(std::span(elements_).subspan(base));
    elements_.resize(base);
    return array;
  }

  // The hash index of one object's names, once it has more than
  // kLinearNameSearch members: open addressing over `slots` (member index + 1,
  // 0 for empty), with every member's hash kept so that growing the index
  // hashes no name twice.
  struct NameIndex {
    std::vector<uint32_t> slots;
    std::vector<uint64_t> hashes;
  };

  // True when `name` is already a member of the object whose members start at
  // members_[base]. Small objects compare with every name; larger ones look
  // in `index`, which this builds or grows first. `*hash` is set to the
  // name's hash when the index is in use.
  bool RepeatsName(std::size_t base, std::string_view name, NameIndex& index, uint64_t* hash) {
    const std::size_t count = members_.size() - base;
    if (count < kLinearNameSearch) {
      nameProbes += count;
      for (std::size_t i = base; i < members_.size(); ++i) {
        if (members_[i].name == name) return true;
      }
      return false;
    }
    for (std::size_t i = index.hashes.size(); i < count; ++i) index.hashes.push_back(NameHash(members_[base + i].name));
    if (index.slots.size() < count * 2) {
      index.slots.assign(std::bit_ceil(count * 4), 0);
      for (std::size_t i = 0; i < count; ++i) IndexName(index, i);
    }
    *hash = NameHash(name);
    const std::size_t mask = index.slots.size() - 1;
    for (std::size_t slot = *hash & mask;; slot = (slot + 1) & mask) {
      ++nameProbes;
      if (index.slots[slot] == 0) return false;
      if (index.hashes[index.slots[slot] - 1] == *hash && members_[base + index.slots[slot] - 1].name == name) {
        return true;
      }
    }
  }

  // Enters member `member` (its hash already in index.hashes) into the slots.
  static void IndexName(NameIndex& index, std::size_t member) {
    const std::size_t mask = index.slots.size() - 1;
    std::size_t slot = index.hashes[member] & mask;
    while (index.slots[slot] != 0) {
      ++nameProbes;
      slot = (slot + 1) & mask;
    }
    index.slots[slot] = static_cast<uint32_t>(member + 1);
  }

  // The cursor is on '{'.
  JsonValue ReadObject(int depth) {
    ++p_;
    SkipSpace();
    const std::size_t base = members_.size();
    NameIndex index;
    if (p_ != end_ && *p_ == '}') {
      ++p_;
    } else {
      for (;;) {
        if (p_ == end_ || *p_ != '"') return Fail(Fault::kInvalid);  // object key
        std::string_view name;
        if (!ReadString(&name)) return Fail(Fault::kInvalid);
        uint64_t hash = 0;
        if (RepeatsName(base, name, index, &hash)) return Fail(Fault::kDuplicate);
        // The name goes onto the stack before the value is read: it may be
        // the scratch text, which the value's own strings reuse.
        const std::size_t member = members_.size();
        members_.emplace_back().name.assign(name);
        if (!index.slots.empty()) {
          index.hashes.push_back(hash);
          IndexName(index, member - base);
        }
        SkipSpace();
        if (p_ == end_ || *p_ != ':') return Fail(Fault::kInvalid);
        ++p_;
        SkipSpace();
        JsonValue value = ReadValue(depth + 1);
        if (fault_ != Fault::kNone) return {};
        members_[member].value = std::move(value);
        SkipSpace();
        if (p_ == end_) return Fail(Fault::kInvalid);
        const uint8_t c = *p_++;
        if (c == '}') break;
        if (c != ',') return Fail(Fault::kInvalid);  // object delimiter
        SkipSpace();
      }
    }
    return CloseObject(base);
  }

  // The object of the members from members_[base] on, which leave the stack.
  JsonValue CloseObject(std::size_t base) {
    JsonValue object = arena_.Object(std::span(members_).subspan(base));
    members_.resize(base);
    return object;
  }

  const uint8_t* p_;
  const uint8_t* const end_;
  Fault fault_ = Fault::kNone;
  JsonArena arena_;
  // The items of the containers being read, innermost last.
  std::vector<JsonValue> elements_;
  SecretVector<JsonValue::Member> members_;
  // Decoded text of the last string that held escapes.
  ScratchText scratch_;
};

}  // namespace

HostResult<JsonValue> StrictJSON(std::span<const uint8_t> input) {
  if (!IsValidUTF8(input)) return problem(kInvalidMessage, kMsgInvalidJson);
  Reader reader(input);
  JsonValue value = reader.ReadAll();
  switch (reader.FaultFound()) {
    case Fault::kNone:
      return value;
    case Fault::kDuplicate:
      return problem(kInvalidMessage, kMsgDuplicateJson);
    case Fault::kInvalid:
      break;
  }
  return problem(kInvalidMessage, kMsgInvalidJson);
}

HostResult<JsonValue> StrictJSON(std::string_view input) {
  return StrictJSON(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(input.data()), input.size()));
}

std::size_t NameProbesForTesting() { return nameProbes; }

}  // namespace ostrel

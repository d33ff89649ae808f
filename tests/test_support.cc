/*
 * Implements the helpers the tests share: vector files, hex, in-memory streams that fail on cue,
 * framing, ordering checks over call logs, and a log of wiped buffers. Bad test data is reported
 * through ADD_FAILURE, which does not stop the test, so those functions also return something
 * empty. Frame builds input for a MemoryReader, and Unframe takes apart what a MemoryWriter
 * collected. WipeLog's static callback finds the live object through one file-level pointer.
 */
#include "tests/test_support.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "internal/nativehost/ascii.h"
#include "internal/nativehost/dispatch.h"
#include "internal/nativehost/json.h"

namespace ostrel::testing {

std::string SourceDir() { return OSTREL_SOURCE_DIR; }
std::string VectorsDir() { return SourceDir() + "/tests/vectors"; }

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadVectorFile(std::string_view relative) {
  const std::string path = VectorsDir() + "/" + std::string(relative);
  std::optional<std::string> text = ReadWholeFile(path);
  if (!text) ADD_FAILURE() << "cannot read " << path;
  return text.value_or("");
}

std::vector<CavpRecord> ReadCavpRecords(std::string_view relative) {
  const std::string text = ReadVectorFile(relative);
  // The last record is the open one. Separators start a new record only when it has entries, so
  // runs of blank lines add none, and an empty one left at the end is dropped.
  std::vector<CavpRecord> records(1);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    // A last line without a newline has `end` equal to its size; min keeps the extra 1 for the
    // newline from running past the text, which remove_prefix does not allow.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t eq = line.find(" = ");
    if (line.empty() || line[0] == '#' || line[0] == '[' || eq == std::string_view::npos) {
      if (!records.back().empty()) records.emplace_back();
      continue;
    }
    records.back()[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 3));
  }
  if (records.back().empty()) records.pop_back();
  return records;
}

std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  if (hex.size() % 2 != 0) {
    ADD_FAILURE() << "odd number of hex digits: " << hex;
    return out;
  }
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigitValue(hex[i]);
    const int low = HexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) {
      ADD_FAILURE() << "not hex: " << hex;
      return {};
    }
    out.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return out;
}

std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

// An empty input still allocates one byte, but size_ stays 0, so the views are empty. The copy is
// skipped then because an empty string_view may hold a null pointer, which memcpy must not be
// given.
ExactBuffer::ExactBuffer(std::string_view bytes)
    : data_(std::make_unique<uint8_t[]>(bytes.empty() ? 1 : bytes.size())), size_(bytes.size()) {
  if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
}

HostResult<JsonValue> ReadJsonExact(std::string_view text) {
  ExactBuffer buffer(text);
  return StrictJSON(buffer.Span());
}

// A read that would pass failAt_ fails whole and leaves pos_ alone, so repeating it fails again.
// With 10 bytes, chunk 4 and failAt 6, the first read gives 4 bytes and the second fails, as 4 + 4
// > 6. Once the bytes are used up, n is 0, which stands for the end of input.
Result<std::size_t, Error> MemoryReader::Read(std::span<uint8_t> buffer) {
  ++reads_;
  std::size_t n = std::min({buffer.size(), chunk_, bytes_.size() - pos_});
  if (failAt_ != SIZE_MAX && pos_ + n > failAt_) return Error::Other("read failed");
  if (failAt_ == pos_ && pos_ < bytes_.size()) return Error::Other("read failed");
  std::memcpy(buffer.data(), bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

Result<std::size_t, Error> MemoryWriter::Write(std::span<const uint8_t> bytes) {
  std::size_t call = calls.size();
  // Recorded before the call can fail, so failed calls keep their place in the 0-based numbering.
  calls.push_back(bytes.size());
  if (failCall && *failCall == call) return Error::Other("write failed");
  std::size_t n = bytes.size();
  if (shortCall && *shortCall == call && n > 0) --n;
  data.append(reinterpret_cast<const char*>(bytes.data()), n);
  return n;
}

std::string Frame(std::string_view body) {
  std::string out;
  uint32_t n = static_cast<uint32_t>(body.size());
  // Shifting fixes the byte order on any machine: a 300-byte body, 0x12C, gets 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  out.append(body);
  return out;
}

std::optional<std::vector<std::string>> Unframe(std::string_view bytes) {
  std::vector<std::string> bodies;
  while (!bytes.empty()) {
    if (bytes.size() < 4) return std::nullopt;
    uint32_t n = 0;
    // char may be signed; without the inner cast a byte such as 0x80 would be sign-extended and
    // set the higher bits of the length.
    for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << (8 * i);
    bytes.remove_prefix(4);
    if (bytes.size() < n) return std::nullopt;
    bodies.emplace_back(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  return bodies;
}

std::string ErrorBody(std::string_view code, std::string_view message) {
  return SerializeJSON(ErrorResponse(problem(code, message)));
}

// --- orderings over recorded calls ---------------------------------------------------

namespace {

std::string describe(const CallLog& log) {
  std::string s = "calls: [";
  for (std::size_t i = 0; i < log.size(); ++i) s.append(i == 0 ? "" : ", ").append(log[i]);
  return s + "]";
}

}  // namespace

std::size_t CountCalls(const CallLog& log, std::string_view call) {
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), call));
}

::testing::AssertionResult InOrder(const CallLog& log, std::initializer_list<std::string_view> calls) {
  std::size_t previous = 0;
  std::string_view previousName;
  for (std::string_view call : calls) {
    const auto it = std::find(log.begin(), log.end(), call);
    if (it == log.end()) return ::testing::AssertionFailure() << call << " was not called; " << describe(log);
    const auto at = static_cast<std::size_t>(it - log.begin());
    // Only first calls count: for the log a, b, a the order {b, a} fails, since a is first at 0
    // and b at 1. Equal positions pass, so a name may be listed twice in a row.
    if (!previousName.empty() && at < previous) {
      return ::testing::AssertionFailure() << call << " came before " << previousName << "; " << describe(log);
    }
    previous = at;
    previousName = call;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult OnlyAfter(const CallLog& log, std::string_view step,
                                     std::initializer_list<std::string_view> allowed) {
  const auto last = std::find(log.rbegin(), log.rend(), step);
  if (last == log.rend()) return ::testing::AssertionFailure() << step << " was not called; " << describe(log);
  // base() of a reverse iterator points one past the element found, so the loop starts with the
  // call after the last `step`.
  for (auto it = last.base(); it != log.end(); ++it) {
    if (std::find(allowed.begin(), allowed.end(), *it) == allowed.end()) {
      return ::testing::AssertionFailure() << *it << " was called after " << step << "; " << describe(log);
    }
  }
  return ::testing::AssertionSuccess();
}

// --- wiped buffers -------------------------------------------------------------------

namespace {
WipeLog* currentWipeLog = nullptr;
}  // namespace

WipeLog::WipeLog() {
  EXPECT_EQ(currentWipeLog, nullptr) << "one WipeLog at a time";
  // Set before the observer is installed and cleared after it is removed, because Observe follows
  // this pointer on each wipe.
  currentWipeLog = this;
  SetWipeObserverForTesting(&WipeLog::Observe);
}

WipeLog::~WipeLog() {
  SetWipeObserverForTesting(nullptr);
  currentWipeLog = nullptr;
}

void WipeLog::Observe(const void* data, std::size_t size) {
  currentWipeLog->buffers_.emplace_back(static_cast<const char*>(data), size);
}

std::size_t WipeLog::Count(std::string_view bytes) const {
  return static_cast<std::size_t>(std::count_if(buffers_.begin(), buffers_.end(), [&](const std::string& buffer) {
    // For `key`, a buffer holding `key` matches, and so does `key` followed by a zero byte and
    // anything after it, but `keys` does not. The size comparison comes first so that the index
    // stays inside the buffer.
    return buffer == bytes ||
           (buffer.size() > bytes.size() && buffer.starts_with(bytes) && buffer[bytes.size()] == '\0');
  }));
}

std::size_t WipeLog::Count(std::span<const uint8_t> bytes) const {
  return Count(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace ostrel::testing

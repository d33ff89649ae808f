#include "tests/test_support.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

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

ExactBuffer::ExactBuffer(std::string_view bytes)
    : data_(std::make_unique<uint8_t[]>(bytes.empty() ? 1 : bytes.size())), size_(bytes.size()) {
  if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
}

Result<std::size_t, Error> MemoryReader::Read(std::span<uint8_t> buffer) {
  ++reads_;
  std::size_t n = std::min({buffer.size(), chunk_, bytes_.size() - pos_});
  if (fail_at_ != SIZE_MAX && pos_ + n > fail_at_) return Error::Other("read failed");
  if (fail_at_ == pos_ && pos_ < bytes_.size()) return Error::Other("read failed");
  std::memcpy(buffer.data(), bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

Result<std::size_t, Error> MemoryWriter::Write(std::span<const uint8_t> bytes) {
  std::size_t call = calls.size();
  calls.push_back(bytes.size());
  if (fail_call && *fail_call == call) return Error::Other("write failed");
  std::size_t n = bytes.size();
  if (short_call && *short_call == call && n > 0) --n;
  data.append(reinterpret_cast<const char*>(bytes.data()), n);
  return n;
}

std::string Frame(std::string_view body) {
  std::string out;
  uint32_t n = static_cast<uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  out.append(body);
  return out;
}

std::optional<std::vector<std::string>> Unframe(std::string_view bytes) {
  std::vector<std::string> bodies;
  while (!bytes.empty()) {
    if (bytes.size() < 4) return std::nullopt;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << (8 * i);
    bytes.remove_prefix(4);
    if (bytes.size() < n) return std::nullopt;
    bodies.emplace_back(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  return bodies;
}

}  // namespace ostrel::testing

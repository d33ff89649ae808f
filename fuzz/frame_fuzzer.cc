// ReadMessage over arbitrary byte streams: frames are read until the stream
// ends or a frame error leaves it out of step. The first input byte sets how
// many bytes each read delivers, so partial reads are exercised too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/nativehost/framing.h"

namespace {

class FuzzReader : public ostrel::ByteReader {
 public:
  FuzzReader(const uint8_t* data, size_t size, size_t chunk) : data_(data), size_(size), chunk_(chunk) {}
  ostrel::Result<std::size_t, ostrel::Error> Read(std::span<uint8_t> buffer) override {
    size_t n = std::min({buffer.size(), chunk_, size_ - pos_});
    std::memcpy(buffer.data(), data_ + pos_, n);
    pos_ += n;
    return n;
  }
  size_t Pos() const { return pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t chunk_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = (data[0] % 16) + 1;
  FuzzReader reader(data + 1, size - 1, chunk);
  for (;;) {
    const size_t before = reader.Pos();
    auto request = ostrel::ReadMessage(reader);
    if (!request.ok()) {
      if (request.error().Code() == ostrel::kInvalidFrame) break;
      if (reader.Pos() == before) __builtin_trap();  // a whole frame must have been consumed
      continue;
    }
    if (!request.value().has_value()) break;
    if ((request.value())->IsNull()) __builtin_trap();
  }
  return 0;
}

// A stand-in host for measurements: reads native-message frames on standard
// input and writes each one back unchanged, over the same standard streams as
// the real program (platform.h). It parses nothing, so a run through it
// measures what process start, pipes and frame transport cost on their own.
#include <cstdint>
#include <span>
#include <vector>

#include "internal/nativehost/framing.h"
#include "internal/nativehost/platform.h"

namespace {

// Reads exactly buffer.size() bytes; false on end of input or failure.
bool readExactly(ostrel::ByteReader& in, std::span<uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    auto got = in.Read(buffer.subspan(done));
    if (!got.ok() || got.value() == 0) return false;
    done += got.value();
  }
  return true;
}

bool writeAll(ostrel::ByteWriter& out, std::span<const uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto put = out.Write(bytes.subspan(done));
    if (!put.ok() || put.value() == 0) return false;
    done += put.value();
  }
  return true;
}

}  // namespace

int main() {
  ostrel::ByteReader& in = ostrel::StandardInput();
  ostrel::ByteWriter& out = ostrel::StandardOutput();
  std::vector<uint8_t> frame;
  for (;;) {
    uint8_t header[ostrel::kFrameHeaderBytes];
    if (!readExactly(in, header)) return 0;
    const uint32_t length = uint32_t{header[0]} | uint32_t{header[1]} << 8 | uint32_t{header[2]} << 16 |
                            uint32_t{header[3]} << 24;
    if (length == 0 || length > ostrel::kMaxFrameBytes) return 1;
    frame.assign(header, header + ostrel::kFrameHeaderBytes);
    frame.resize(ostrel::kFrameHeaderBytes + length);
    if (!readExactly(in, std::span<uint8_t>(frame).subspan(ostrel::kFrameHeaderBytes))) return 1;
    if (!writeAll(out, frame)) return 1;
  }
}

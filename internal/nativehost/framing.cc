#include "internal/nativehost/framing.h"

#include <array>
#include <memory>

#include "internal/nativehost/scope_exit.h"
#include "internal/nativehost/secret.h"

namespace ostrel {
namespace {

enum class Fill { kFull, kEndAtStart, kShort };

// Reads exactly buffer.size() bytes, reading again while the stream delivers
// fewer than still needed. A failure of the stream counts as kShort.
Fill readExactly(ByteReader& reader, std::span<uint8_t> buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    const Result<std::size_t, Error> n = reader.Read(buffer.subspan(got));
    if (!n.ok()) return Fill::kShort;
    if (n.value() == 0) return got == 0 ? Fill::kEndAtStart : Fill::kShort;
    got += n.value();
  }
  return Fill::kFull;
}

HostError incomplete() { return problem(kInvalidFrame, kMsgFrameIncomplete); }

}  // namespace

HostResult<std::optional<JsonValue>> ReadMessage(ByteReader& reader) {
  std::array<uint8_t, kFrameHeaderBytes> header{};
  switch (readExactly(reader, header)) {
    case Fill::kEndAtStart:
      return std::optional<JsonValue>();
    case Fill::kShort:
      return incomplete();
    case Fill::kFull:
      break;
  }
  const uint32_t length = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                          static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
  if (length == 0 || length > kMaxFrameBytes) return problem(kInvalidFrame, kMsgFrameLength);

  // Allocated only after the length is known to be within bounds, and
  // zeroed on every way out: the body may hold a record.
  auto body = std::make_unique_for_overwrite<uint8_t[]>(length);
  const ScopeExit wipeBody([&] { wipe(body.get(), length); });
  if (readExactly(reader, std::span<uint8_t>(body.get(), length)) != Fill::kFull) return incomplete();

  ASSIGN_OR_RETURN(JsonValue value, StrictJSON(std::span<const uint8_t>(body.get(), length)));
  if (value.IsNull()) return problem(kInvalidMessage, kMsgNullRequest);
  return std::optional<JsonValue>(std::move(value));
}

Result<void, Error> WriteMessage(ByteWriter& writer, const JsonValue& response) {
  const SecretString body = SerializeSecretJSON(response);
  if (body.empty() || body.size() > kMaxFrameBytes) return Error(problem(kInvalidFrame, kMsgResponseTooLarge));

  const auto length = static_cast<uint32_t>(body.size());
  const std::array<uint8_t, kFrameHeaderBytes> header = {
      static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16),
      static_cast<uint8_t>(length >> 24)};
  const std::span<const uint8_t> parts[] = {
      header, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size())};
  for (const auto part : parts) {
    ASSIGN_OR_RETURN(const std::size_t written, writer.Write(part));
    if (written != part.size()) return Error::Other("short write");
  }
  return {};
}

}  // namespace ostrel

// Native message framing: a 4-byte unsigned little-endian length, then a UTF-8
// JSON body. Requests are 1..kMaxFrameBytes bytes; responses at most
// kMaxFrameBytes. The length is checked before anything is allocated, and
// exactly one frame's bytes are consumed (no read-ahead). Both directions
// zero the frame body they held before releasing it (secret.h).
#pragma once

#include <cstdint>
#include <optional>

#include "internal/nativehost/byte_stream.h"
#include "internal/nativehost/host_error.h"
#include "internal/nativehost/json.h"
#include "internal/nativehost/messages.h"

namespace ostrel {

// 1 MiB: the largest request body read and response body written. Keeps a
// single request's buffer bounded and below what a signed 32-bit length holds.
inline constexpr uint32_t kMaxFrameBytes = 1048576;
inline constexpr std::size_t kFrameHeaderBytes = 4;

// A request, or std::nullopt when the stream ended cleanly before a frame.
HostResult<std::optional<JsonValue>> ReadMessage(ByteReader& reader);

// Serialises the response and writes header and body in two write calls.
// Errors: HostError "INVALID_FRAME" when it cannot be framed (nothing
// written); the writer's own error unchanged; a short-write error.
Result<void, Error> WriteMessage(ByteWriter& writer, const JsonValue& response);

}  // namespace ostrel

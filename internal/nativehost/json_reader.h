// StrictJSON: the one way the host reads JSON (request bodies, config.json,
// record texts). RFC 8259 with nothing added, and stricter in these choices:
//  - the whole input must be well-formed UTF-8 (RFC 3629) before parsing
//    starts, so that failure wins over every other;
//  - an object may not repeat a member name (compared byte for byte after
//    escapes are decoded): the repeat is refused as soon as the repeated name
//    has been read, so nothing after it changes the message;
//  - nesting: a value may be enclosed by at most kMaxJsonDepth arrays or
//    objects;
//  - numbers are kept as the exact characters written, never converted;
//  - a \u escape of a surrogate that is not a high one directly followed by
//    an escaped low one decodes to U+FFFD, and the escape after it is read
//    on its own;
//  - whitespace is space, tab, line feed and carriage return only (a byte
//    order mark is not whitespace).
// Any JSON value is accepted at the top, null included; requiring an object
// is each caller's business. The reader sets no size limit: callers bound
// the input. Every failure but a repeated name is kMsgInvalidJson.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "internal/nativehost/host_error.h"
#include "internal/nativehost/json_value.h"
#include "internal/nativehost/messages.h"

namespace ostrel {

// A value may be enclosed by at most this many arrays or objects. Bounds the
// reader's recursion to kMaxJsonDepth + 1 levels.
inline constexpr int kMaxJsonDepth = 32;

// Reads one JSON text. Errors: HostError "INVALID_MESSAGE" with
// kMsgDuplicateJson or kMsgInvalidJson; no partial tree is returned.
HostResult<JsonValue> StrictJSON(std::span<const uint8_t> input);
HostResult<JsonValue> StrictJSON(std::string_view input);

// Test hook: how many member names the readers of this process have compared
// and how many index slots they have probed to find repeated names, in all.
std::size_t NameProbesForTesting();

}  // namespace ostrel

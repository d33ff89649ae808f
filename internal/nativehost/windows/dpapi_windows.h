// Sealing and unsealing record bytes with DPAPI for the current Windows user,
// under a fixed label. The record store sits on top.
//
// Deliberate choices:
// - The sealed bytes are exactly what DPAPI returns: no header, length or
//   version of our own.
// - No prompt is ever shown (CRYPTPROTECT_UI_FORBIDDEN); an empty input is
//   refused without calling Windows; an output above kMaxDpapiOutputBytes is
//   refused.
// - The buffer Windows returns is zeroed before it is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "internal/nativehost/host_error.h"
#include "internal/nativehost/secret.h"
#include "internal/nativehost/windows/messages_windows.h"

namespace ostrel {

// The largest DPAPI output accepted: a record of 65536 bytes, sealed, stays
// well below it.
inline constexpr std::size_t kMaxDpapiOutputBytes = 73728;

// The label passed to DPAPI as its optional entropy in both directions: a
// record sealed under one label opens only under the same label. Changing it
// makes every existing record file unreadable.
inline constexpr std::string_view kDpapiLabel = "Ostrel native host: agent connection record v1.";
static_assert(kDpapiLabel.size() == 47);

enum class DpapiMode { kSeal, kUnseal };

// Seals or unseals `input` for the current user with kDpapiLabel. Returns a
// new buffer owned by the caller, which zeroes itself when released; `input`
// is not changed. An empty input is refused without calling Windows.
HostResult<SecretVector<uint8_t>> dpapi(std::span<const uint8_t> input, DpapiMode mode);

}  // namespace ostrel

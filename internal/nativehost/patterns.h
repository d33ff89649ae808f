// The three fixed patterns that decide who may talk to the host and which
// names reach the store, as small linear-time matchers over the whole text
// (no backtracking engine: long input cannot exhaust the stack):
//   originPattern  ^chrome-extension://[a-p]{32}/$
//   slotPattern    ^(?:agent|agent-[0-9a-f]{32})$
//   tokenPattern   ^[A-Za-z0-9_-]{16,256}$
//   addonIdPattern ^(?:\{H{8}-H{4}-H{4}-H{4}-H{12}\}|[A-Za-z0-9._-]*@[A-Za-z0-9._-]+)$
//                  with H a hexadecimal digit of either case, at most 80
//                  characters: a Firefox add-on's ID, a GUID in braces or a
//                  text shaped like an e-mail address (Firefox's own rule).
// Case is significant, only ASCII can match, nothing may precede or follow.
#pragma once

#include <string_view>

#include <string>

#include "internal/nativehost/host_config.h"
#include "internal/nativehost/host_error.h"
#include "internal/nativehost/messages.h"

namespace ostrel {

inline constexpr std::size_t kTokenMinChars = 16;
inline constexpr std::size_t kTokenMaxChars = 256;
// Firefox refuses a longer "browser_specific_settings.gecko.id".
inline constexpr std::size_t kMaxAddonIdChars = 80;

// What every origin starts with; the extension's identifier and "/" follow.
inline constexpr std::string_view kOriginScheme = "chrome-extension://";

// "chrome-extension://<id>/", the origin of the extension with identifier
// `id`, which is not checked (originPattern checks the result).
std::string OriginForExtension(std::string_view id);

bool originPattern(std::string_view text);
bool slotPattern(std::string_view text);
bool tokenPattern(std::string_view text);
bool addonIdPattern(std::string_view text);

// "UNAUTHORIZED_CALLER" unless the origin matches and is on the allowlist.
HostResult<void> ValidateOrigin(std::string_view origin, const HostConfig& config);
// "INVALID_MESSAGE" unless the slot matches slotPattern.
HostResult<void> ValidateSlot(std::string_view slot);

}  // namespace ostrel

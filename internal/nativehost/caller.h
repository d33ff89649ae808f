// Who started the host, decided once from its command line, and whether the
// installed configuration lets that caller in.
//
// Chromium browsers pass the caller's origin as the first argument
// ("chrome-extension://ID/"), on Windows followed by "--parent-window=N".
// Firefox passes exactly two arguments: the absolute path of the host
// manifest it read and the calling add-on's ID, never an origin. So:
//  - a first argument that matches originPattern is the caller, whatever
//    follows it;
//  - otherwise exactly two arguments, an absolute path (the platform's rule)
//    and a text that matches addonIdPattern, name an add-on;
//  - anything else is taken as an origin (the first argument, or empty text
//    when there is none), which the origin check then refuses.
// The refusal is the same for every caller: nobody learns from it whether a
// text was malformed or merely not listed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "internal/nativehost/host_config.h"
#include "internal/nativehost/host_error.h"

namespace ostrel {

struct Caller {
  enum class Kind : uint8_t { kOrigin, kAddon };
  Kind kind = Kind::kOrigin;
  std::string name;  // the origin (possibly empty or malformed), or the add-on ID
};

// A platform's rule for an absolute path (IsAbsolutePath in platform.h).
using AbsolutePathRule = bool (*)(std::string_view path);

// The caller named by the arguments after the program's name, as above.
Caller CallerFromArguments(std::span<const std::string> args, AbsolutePathRule isAbsolutePath);

// "UNAUTHORIZED_CALLER" unless the caller is on its list: an origin in
// AllowedOrigins (ValidateOrigin), an add-on in AllowedExtensions, each
// compared byte for byte.
HostResult<void> ValidateCaller(const Caller& caller, const HostConfig& config);

}  // namespace ostrel

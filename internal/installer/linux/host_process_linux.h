// Starting the installed host the way Chromium on Linux starts a native
// messaging host, and the way Firefox does, for `status`.
//
// Deliberate choices:
//  - the program is the manifest's "path", run directly (execv: no shell, no
//    PATH search) with one argument, the caller's origin (Firefox: two, the
//    manifest's absolute path and the add-on ID), in the program's
//    own folder, with pipes for standard input and output and /dev/null for
//    standard error; nothing else of the installer's is inherited;
//  - one status request in the host's framing; the answer must be one frame
//    with "ok": true, after which the host must end with status 0 once its
//    input is closed;
//  - all of it within kHostAnswerTimeout, after which the host is killed and
//    the check fails.
#pragma once

#include <chrono>
#include <string>

#include "internal/installer/install_error.h"

namespace ostrel {

// The host's own Secret Service deadline (5 s) and its start-up, with room.
inline constexpr std::chrono::milliseconds kHostAnswerTimeout{8000};

// Starts `program` as Chromium does for `origin` and asks it for the status
// of the agent slot. The failure says what went wrong, for "Problem: the
// host ...".
Result<void, InstallError> StartLikeChromium(const std::string& program, const std::string& origin);
// The same as Firefox starts it for `addonId`, from the manifest `manifest`.
Result<void, InstallError> StartLikeFirefox(const std::string& program, const std::string& manifest,
                                            const std::string& addonId);

}  // namespace ostrel

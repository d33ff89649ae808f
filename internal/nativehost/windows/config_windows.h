// Reading config.json with the Windows file calls; the checks themselves are
// the portable ParseConfig (config.h).
#pragma once

#include <string_view>

#include "internal/nativehost/config.h"

namespace ostrel {

// Opens the file at `path` (UTF-8), reads at most kMaxConfigBytes + 1 bytes
// and checks them with ParseConfig; the file is closed after the result is
// built. A file that cannot be opened, for any reason, gives
// kMsgConfigUnavailable; a read failure or an oversized file
// kMsgConfigInvalid. Every error has the code "INVALID_CONFIG".
HostResult<HostConfig> LoadConfig(std::string_view path);

}  // namespace ostrel

// The text of a failed Windows call, for the end of the installer's failure
// messages.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "internal/nativehost/windows/wide_text_windows.h"

namespace ostrel {

// ": <Windows' own sentence> (Windows error N)", for the end of a failure
// message; just " (Windows error N)" when Windows has no sentence for it.
std::string WindowsErrorSuffix(DWORD error);

}  // namespace ostrel

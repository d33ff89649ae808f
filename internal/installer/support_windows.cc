/*
 * Formats a Windows error code as a bracketed decimal number for the end of a failure message.
 */
#include "internal/installer/support_windows.h"

namespace ostrel {

std::string WindowsErrorSuffix(DWORD error) { return " (Windows error " + std::to_string(error) + ")"; }

}  // namespace ostrel

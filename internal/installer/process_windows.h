// Runs the installed host once with "--version" and returns the line it
// prints, so `status` shows which build is installed and that it starts.
//
// Deliberate choices: the host gets the NUL device as standard input and
// standard error and a pipe as standard output, and no console window; it has
// kHostVersionTimeoutMs to end, after which it is terminated and the call
// fails. Only what is already in the pipe when it has ended is read, so a
// handle kept open elsewhere can never make the installer wait.
#pragma once

#include <string>

#include "internal/installer/command.h"

namespace ostrel {

inline constexpr unsigned kHostVersionTimeoutMs = 15000;
// The start of the line every build of the host prints for "--version".
inline constexpr std::string_view kHostVersionPrefix = "Ostrel native host ";

// The version line without its line feed. Fails when the program cannot be
// started, does not end in time, ends with a status other than 0 or prints
// anything but one line that starts with kHostVersionPrefix.
InstallResult<std::string> HostVersionLine(const std::string& hostExe);

}  // namespace ostrel

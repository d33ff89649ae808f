// The Linux installer's entry for the current user: it parses the command
// line, takes the run lock and hands the run to install, uninstall or status
// (commands_linux.h). Bad usage exits with 2 and changes nothing; a failure
// is one line on standard error and status 1; output lines have their
// control characters escaped (EscapeControlCharacters).
#pragma once

#include <span>
#include <string>

#include "internal/installer/linux/installation_linux.h"

namespace ostrel {

// What a run depends on besides its arguments.
struct LinuxEnvironment {
  EnvironmentValueOf value;     // the process environment
  uid_t uid = 0;                // the effective user
  std::string installerSource;  // the running installer's real path; empty when unknown
};
LinuxEnvironment LiveLinuxEnvironment();

// Standard output and standard error.
InstallOutput& ConsoleLinuxOutput();

// Runs the command in `args` (the arguments after the program name) and
// returns the exit status: 0 success, 1 failure (or, for status, an
// incomplete installation), 2 bad usage.
int RunLinuxInstaller(std::span<const std::string> args, InstallOutput& out, const LinuxEnvironment& env);

}  // namespace ostrel

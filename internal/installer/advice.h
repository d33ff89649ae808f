// What the installer tells a person to run to finish a job it could not
// finish: the exact command, not a description of one.
//
// Deliberate choices:
//  - the command is the program that ran (the installed copy when Settings
//    started it, the unpacked one otherwise), then the command with every
//    argument it needs to do the same job again: the extension IDs and the
//    browsers for install, --remove-records for uninstall, and each folder
//    unless it is the default one. A folder that came from the installation
//    record is written out too, so the command does not depend on the record;
//  - the program and every folder are quoted, and each argument is written
//    as Windows' argument rules (CommandLineToArgvW, the C runtime) read it
//    back: backslashes before a quotation mark or the closing quote are
//    doubled, a quotation mark is escaped;
//  - a run started from Settings is told to be started from Settings again,
//    since that is where the person is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/installer/command.h"

namespace ostrel {

// `argument` as Windows' argument rules read it back whole.
std::string QuotedArgument(std::string_view argument);

// The command line that runs `command` (its folders filled in, WithDefaults)
// again with `program`. `localAppData` is the value of %LOCALAPPDATA%, from
// which the default folders are known.
std::string CommandLineText(std::string_view program, const InstallCommand& command,
                            const std::optional<std::string>& localAppData);

// What a message says after "then ": "run <command line> again", or for a
// run started from Settings, to uninstall from there again.
std::string RunAgainText(std::string_view program, const InstallCommand& command,
                         const std::optional<std::string>& localAppData);

}  // namespace ostrel

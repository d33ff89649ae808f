// status: reports on every part of the installation and names each problem;
// complete (status 0) only when
//  - the installation record names this folder and no unfinished replacement;
//  - every chosen browser's key names this manifest (the same file);
//  - the manifest is the host's and names the executable in this folder;
//  - config.json passes the host's checks, allows what the manifest allows
//    and keeps the records where the record says;
//  - for Firefox (the record's Firefox line, or add-on IDs in config.json):
//    Firefox's key names the Firefox manifest, which is Firefox's, names the
//    executable in this folder and allows what config.json allows;
//  - the folder is one cmd.exe can start a program from, and the host,
//    started as the browser starts it (and as Firefox does, for Firefox),
//    answers a status request;
//  - the host prints this version's line for --version;
//  - the records folder is usable: a plain folder of the user's, or one that
//    can be created on an existing drive;
//  - the Settings -> Apps entry names this installation.
// Leftovers of interrupted saves and of killed installer runs are named too.
// Only the executable inside the install folder is ever started.
#pragma once

#include <optional>

#include "internal/installer/command.h"
#include "internal/installer/windows/installation_windows.h"

namespace ostrel {

// Whether the installation is complete and usable; a failure only when the
// registry cannot be read.
InstallResult<bool> Status(RunContext& run, const InstallCommand& command,
                           const std::optional<InstallationRecord>& record);

}  // namespace ostrel

// uninstall, in this order, so that it either finishes or changes nothing
// it cannot finish, nothing the records' removal needs goes before the
// records, and whatever names the uninstaller (the Settings entry, the
// advice printed) can always run it again:
//  0. nothing at all while a host of the installation runs (FindHostInUse):
//     its program could not be removed, so the run fails at once, naming
//     what uses it, what to close and the command that finishes the job;
//  1. the browsers' registrations that name this installation's manifest
//     (or the manifest of an installation being replaced), and Firefox's
//     that names its Firefox manifest, so no browser starts the host any
//     more;
//  2. with --remove-records, the records folder the installation record (or,
//     without one, config.json) names;
//  3. the installation's files but the uninstaller, each only when it is
//     this product's; a host started since step 0 fails the run here, with
//     the uninstaller, the Settings entry and the record still in place;
//  4. the Settings -> Apps entry;
//  5. the uninstaller (the running copy moves out of the folder and goes once
//     it has ended), then the folder once empty. The entry goes first because
//     one of the two must: a run killed between them leaves an uninstaller
//     that the record still names, never an entry naming a missing program;
//  6. the installation record: removed with the records, or kept naming only
//     the records folder, so a later `uninstall --remove-records` finds it.
// Nothing left to remove is no failure.
#pragma once

#include <optional>

#include "internal/installer/command.h"
#include "internal/installer/windows/installation_windows.h"

namespace ostrel {

// Step 0 alone: a failure when a host of the installation `command` names
// runs; a run started from Settings asks it before asking anything else.
Result<void, InstallError> CheckHostNotRunning(RunContext& run, const InstallCommand& command,
                                               const std::optional<InstallationRecord>& record);

Result<void, InstallError> Uninstall(RunContext& run, const InstallCommand& command,
                                     const std::optional<InstallationRecord>& record);

}  // namespace ostrel

// uninstall, in this order, so that nothing the records' removal needs goes
// before the records and a killed or blocked run can always be run again:
//  1. the browsers' registrations that name this installation's manifest
//     (or the manifest of an installation being replaced), so no browser
//     starts the host any more;
//  2. with --remove-records, the records folder the installation record (or,
//     without one, config.json) names;
//  3. the installation's files, each only when it is this product's, then
//     the folder once empty; a running host makes the run fail here, naming
//     what to close, with the record still in place;
//  4. the Settings -> Apps entry;
//  5. the installation record: removed with the records, or kept naming only
//     the records folder, so a later `uninstall --remove-records` finds it.
// Nothing left to remove is no failure.
#pragma once

#include <optional>

#include "internal/installer/command.h"
#include "internal/installer/windows/installation_windows.h"

namespace ostrel {

Result<void, InstallError> Uninstall(RunContext& run, const InstallCommand& command,
                                     const std::optional<InstallationRecord>& record);

}  // namespace ostrel

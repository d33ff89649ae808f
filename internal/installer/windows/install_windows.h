// install, in this order:
//  1. everything checked before anything changes: native-host.exe beside the
//     installer is this product's, both folders can work (a drive that
//     exists, a plain folder the user owns or one that can be created there),
//     no foreign config.json, manifest or program would be overwritten in a
//     folder the record does not name, and config.json passes the host's
//     checks;
//  2. the installation record, naming the new installation and any earlier
//     one elsewhere that it replaces;
//  3. the folders, created with the user as owner and the protected access
//     list; the programs copied and read back; config.json written and read
//     back with the host's own loader; the manifest written and read back,
//     and with add-on IDs the Firefox manifest beside it;
//  4. the chosen browsers' registrations and with add-on IDs Firefox's (each
//     read back), and this installation's registrations removed from the
//     other browsers (Firefox too, without add-on IDs, and then the Firefox
//     manifest it named);
//  5. the Settings -> Apps entry;
//  6. the earlier installation elsewhere removed as uninstall would, and the
//     record rewritten without it.
#pragma once

#include <optional>

#include "internal/installer/command.h"
#include "internal/installer/windows/installation_windows.h"

namespace ostrel {

Result<void, InstallError> Install(RunContext& run, const InstallCommand& command,
                                   const std::optional<InstallationRecord>& record);

}  // namespace ostrel

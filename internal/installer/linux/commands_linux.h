// The Linux installer's three commands, each given the checked command line
// and the record as the run found it.
//
// install, in this order:
//  1. everything checked before anything changes: the host beside the
//     installer is this product's; each folder to be used is a plain folder
//     of the user, or can be created; no foreign program or config.json would
//     be overwritten in the data folder (a killed run never leaves half a
//     file under their names, so the installation's own always pass); no
//     manifest folder holds, under the manifest's name, anything but a host
//     manifest;
//     config.json would pass the host's checks;
//  2. the record, naming the data folder, the storage_dir, every manifest
//     recorded before and every manifest about to be written, and an
//     earlier data folder this one replaces;
//  3. the programs copied, config.json written and read back with the host's
//     loader, each manifest written and read back;
//  4. this installation's manifests that are no longer wanted removed, and
//     the earlier data folder;
//  5. the record rewritten with exactly the manifests written.
//
// uninstall, in this order:
//  1. with --remove-records, first, the store's items of the storage_dir
//     (the record's, else config.json's): refused, with nothing removed,
//     when the Secret Service cannot be reached or is locked;
//  2. every manifest of this installation (the recorded ones, and any in a
//     browser's folder or Firefox's that names this host);
//  3. the programs and config.json, then the data folder if empty;
//  4. the record: kept without the installation when the records stay, so
//     they are never left unnamed; otherwise removed with the lock file and
//     the state folder.
// A run that is killed leaves the record naming everything still there; the
// next run of either command finishes the job.
//
// status: the record, the programs, config.json, each recorded manifest (the
// Firefox one read with its own members), the host started from the
// manifest's path as Chromium starts it when config.json allows origins and
// as Firefox does when it allows add-ons, and whether the Secret Service is
// reachable with its default collection unlocked.
#pragma once

#include <optional>

#include "internal/installer/command.h"
#include "internal/installer/linux/installation_linux.h"

namespace ostrel {

Result<void, InstallError> InstallLinuxHost(LinuxRun& run, const InstallCommand& command,
                                            const std::optional<InstallationRecord>& record);
Result<void, InstallError> UninstallLinuxHost(LinuxRun& run, const InstallCommand& command,
                                              const std::optional<InstallationRecord>& record);
// True when the installation is complete and working.
InstallResult<bool> LinuxHostStatus(LinuxRun& run, const std::optional<InstallationRecord>& record);

}  // namespace ostrel

// What the Linux installer's three commands share: the run they work in, the
// installation record on disk, which files are this installation's, and
// their removal.
//
// A file is ours by its name and its content, and only a plain file (never
// a link) can be: the host and the installer by the lines they carry,
// config.json by the host's own loader, a manifest by naming this host's
// program ("path") under the host's registered name, the record by its lines.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/file_texts.h"
#include "internal/installer/install_output.h"
#include "internal/installer/installation_record.h"
#include "internal/installer/linux/layout_linux.h"

namespace ostrel {

struct LinuxRun {
  const LinuxLayout& layout;
  InstallOutput& out;
  uid_t uid;
  std::string installerSource;  // the running installer's real path
};

// The record, std::nullopt when there is none; a failure when it cannot be
// read or is damaged.
InstallResult<std::optional<InstallationRecord>> ReadLinuxRecord(const LinuxLayout& layout);
// Writes it atomically (the state folder created as needed).
Result<void, InstallError> WriteLinuxRecord(const LinuxLayout& layout, const InstallationRecord& record);
// Removes the record and then the lock file and the state folder when
// nothing else is in it.
Result<void, InstallError> RemoveLinuxRecord(const LinuxLayout& layout);

bool HostIsOurs(const std::string& path);
bool InstallerIsOurs(const std::string& path);
bool ConfigIsOurs(const std::string& path);
// A manifest of either kind (Chromium's or Firefox's); the Chromium reading's
// failure when it is neither.
InstallResult<HostManifest> ParseEitherManifest(std::span<const uint8_t> bytes);
// A manifest under the host's name whose "path" is one of `hosts`.
bool ManifestIsOurs(const std::string& path, const std::vector<std::string>& hosts);
// Any manifest under the host's name: a registration of this host, whoever wrote it.
bool IsHostManifest(const std::string& path);

// The three file names in an installation's data folder.
inline constexpr std::string_view kDataFileNames[] = {kLinuxHostName, kLinuxInstallerName, "config.json"};

// Removes the manifest at `path` when it is ours (naming one of `hosts`),
// saying what it did or left.
Result<void, InstallError> RemoveManifestIfOurs(LinuxRun& run, const std::string& path,
                                                const std::vector<std::string>& hosts);

// Removes the programs and config.json from `dataDir` when each is ours
// (a write is a rename, so a killed run never leaves half a file under the
// name), the temporary files of killed runs, then the folder if it is empty.
Result<void, InstallError> RemoveDataFiles(LinuxRun& run, const std::string& dataDir);

}  // namespace ostrel

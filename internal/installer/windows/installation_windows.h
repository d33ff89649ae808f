// What install, uninstall and status share: the questions each of them asks
// about an installation folder.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "internal/installer/browsers.h"
#include "internal/installer/install_error.h"
#include "internal/installer/installation_record.h"
#include "internal/installer/layout.h"
#include "internal/installer/windows/run_context_windows.h"

namespace ostrel {

// Whether a browser's registration names the manifest of `layout`.
bool NamesManifest(const std::optional<std::string>& value, const InstallLayout& layout);

// Whether each installed file is this product's, judged by content: the
// manifest by its name and members, config.json by the host's loader (its
// shape and origins; any "storage_dir"), the programs by their version
// resources (ReadProgramVersion, IsOurProgram).
bool ManifestIsOurs(const std::string& path);
bool ConfigIsOurs(const std::string& path);
bool HostIsOurs(const std::string& path);
bool InstallerIsOurs(const std::string& path);

// One installed file and how to tell it is ours.
struct InstalledFile {
  const std::string* path;
  bool (*isOurs)(const std::string&);
};
// The four files of `layout`: manifest, config.json, host, installer.
std::array<InstalledFile, 4> InstalledFiles(const InstallLayout& layout);

// Whether `dir` is the installation the record names (now or as the one
// being replaced).
bool RecordNames(const std::optional<InstallationRecord>& record, const std::string& dir);

// What is wrong with the drive of `dir` (missing, or a network drive); empty
// when it is a drive of this computer.
std::string DriveProblem(const std::string& dir);

// What a run found in the way of a folder it is to use; empty when the folder
// can be used or created. Besides the drive and the owner, this account must
// be able to write the folder, or the nearest existing one that would hold it
// (ProbeWritable).
std::string FolderProblem(const std::string& dir, std::string_view userSid);

// Removes an installation's files and folder as uninstall does: a file only
// when its content is ours, whatever the record says (the record only says
// where to look), leftovers of killed runs, the running installer's own copy (moved out and
// removed once it ends), then the folder if empty. Files in use are named in
// the returned failure after the rest is removed.
Result<void, InstallError> RemoveInstallationFiles(RunContext& run, const InstallLayout& layout);

// Removes the registrations that name the manifest of one of `layouts`.
Result<void, InstallError> RemoveRegistrationsOf(RunContext& run, const std::vector<InstallLayout>& layouts,
                                                 const std::vector<Browser>& keep);

}  // namespace ostrel

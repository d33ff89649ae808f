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

// Whether a browser's registration names the manifest of `layout`; the same
// for Firefox's registration and the Firefox manifest.
bool NamesManifest(const std::optional<std::string>& value, const InstallLayout& layout);
bool NamesFirefoxManifest(const std::optional<std::string>& value, const InstallLayout& layout);

// Whether each installed file is this product's, judged by content: the
// manifests by their name and members (Firefox's by its own), config.json by
// the host's loader (its shape and lists; any "storage_dir"), the programs by
// their version resources (ReadProgramVersion, IsOurProgram).
bool ManifestIsOurs(const std::string& path);
bool FirefoxManifestIsOurs(const std::string& path);
bool ConfigIsOurs(const std::string& path);
bool HostIsOurs(const std::string& path);
bool InstallerIsOurs(const std::string& path);

// One installed file and how to tell it is ours.
struct InstalledFile {
  const std::string* path;
  bool (*isOurs)(const std::string&);
};
// The files of `layout`: manifest, config.json, host, installer, which every
// installation has (the first kAlwaysInstalled), then the Firefox manifest,
// which only one for Firefox has.
inline constexpr std::size_t kAlwaysInstalled = 4;
std::array<InstalledFile, kAlwaysInstalled + 1> InstalledFiles(const InstallLayout& layout);

// Whether `dir` is the installation the record names (now or as the one
// being replaced).
bool RecordNames(const std::optional<InstallationRecord>& record, const std::string& dir);

// An installation no record names, as an earlier version without a record
// left it: the folder the Settings entry names, else the folder of a
// manifest a browser's key names, when all four files there are this
// product's by content. As a record: that folder, the records folder its
// config.json names, and the browsers whose keys name its manifest (all
// three when none does), Firefox when its key names the Firefox manifest.
// std::nullopt when there is none.
InstallResult<std::optional<InstallationRecord>> FindUnrecordedInstallation(HKEY root);

// What is wrong with the drive of `dir` (missing, or a network drive); empty
// when it is a drive of this computer.
std::string DriveProblem(const std::string& dir);

// What a run found in the way of a folder it is to use; empty when the folder
// can be used or created. Besides the drive and the owner, this account must
// be able to write the folder, or the nearest existing one that would hold it
// (ProbeWritable).
std::string FolderProblem(const std::string& dir, std::string_view userSid);

// Whether RemoveInstallationFiles removes the uninstaller too, or leaves it
// to RemoveUninstaller, after whatever must go before it.
enum class UninstallerStep : uint8_t { kWithTheRest, kLeftForLast };

// Removes an installation's files and folder as uninstall does: a file only
// when its content is ours, whatever the record says (the record only says
// where to look), leftovers of killed runs, and, once every other file is
// gone, the uninstaller and the folder (RemoveUninstaller). A file in use
// fails the run, naming what to close and the command that finishes the job,
// with the uninstaller still in place.
Result<void, InstallError> RemoveInstallationFiles(RunContext& run, const InstallLayout& layout,
                                                   UninstallerStep uninstaller = UninstallerStep::kWithTheRest);

// The last of an installation: its ostrel-install.exe (when its content is
// ours; the running copy moves out of the folder and goes once it has ended),
// then the folder if empty. What stays is named.
void RemoveUninstaller(RunContext& run, const InstallLayout& layout);

// Removes the registrations that name the manifest of one of `layouts`
// (Firefox's, its Firefox manifest), but those of `keep` and, with
// `keepFirefox`, Firefox's; a registration naming another manifest is left
// and named.
Result<void, InstallError> RemoveRegistrationsOf(RunContext& run, const std::vector<InstallLayout>& layouts,
                                                 const std::vector<Browser>& keep, bool keepFirefox = false);

}  // namespace ostrel

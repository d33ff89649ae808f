// The questions install, uninstall and status share about an installation.
#include "internal/installer/windows/installation_windows.h"

#include <algorithm>

#include "internal/installer/console_text.h"
#include "internal/installer/file_texts.h"
#include "internal/installer/ownership.h"
#include "internal/installer/settings_entry.h"
#include "internal/installer/windows/error_text_windows.h"
#include "internal/installer/windows/folder_security_windows.h"
#include "internal/installer/windows/install_files_windows.h"
#include "internal/installer/windows/process_windows.h"
#include "internal/installer/windows/program_version_windows.h"
#include "internal/installer/windows/registry_windows.h"
#include "internal/nativehost/config.h"
#include "internal/nativehost/platform.h"
#include "internal/nativehost/windows/windows_path.h"

namespace ostrel {
namespace {

// A file that is missing, or fails to be read within `limit`, is simply not ours; the error is
// dropped. Callers for whom missing and foreign differ ask InspectPath first. The span points into
// `bytes`, so a judge must not keep it.
template <class Judge>
bool contentIsOurs(const std::string& path, std::size_t limit, Judge judge) {
  auto bytes = ReadWholeFile(path, limit);
  return bytes.ok() && judge(std::span<const uint8_t>(bytes.value()));
}

// Any "storage_dir" text: a config.json of the host's shape whose folder was changed by hand is still the host's.
bool anyStorageDir(std::string_view) { return true; }

// A key that is absent and one with an empty value both name no file. The empty text is ruled out
// before it can reach the path comparison.
bool namesFile(const std::optional<std::string>& value, const std::string& file) {
  return value.has_value() && !value->empty() && SameFilePath(*value, file);
}

}  // namespace

bool NamesManifest(const std::optional<std::string>& value, const InstallLayout& layout) {
  return namesFile(value, layout.manifestFile);
}

bool NamesFirefoxManifest(const std::optional<std::string>& value, const InstallLayout& layout) {
  return namesFile(value, layout.firefoxManifestFile);
}

// The content decides: a file the parser accepts is ours. The layout is not consulted, so this
// does not tell whether a browser is registered to this manifest; NamesManifest answers that.
bool ManifestIsOurs(const std::string& path) {
  return contentIsOurs(path, kMaxManifestBytes,
                       [](std::span<const uint8_t> bytes) { return ParseHostManifest(bytes).ok(); });
}

// Firefox manifests list add-on IDs where the Chromium ones list origins, hence a parser of their
// own.
bool FirefoxManifestIsOurs(const std::string& path) {
  return contentIsOurs(path, kMaxManifestBytes,
                       [](std::span<const uint8_t> bytes) { return ParseFirefoxManifest(bytes).ok(); });
}

// A stricter test of the folder would make uninstall leave a hand-edited config.json behind and
// make install refuse to overwrite it.
bool ConfigIsOurs(const std::string& path) {
  return contentIsOurs(path, kMaxConfigBytes,
                       [](std::span<const uint8_t> bytes) { return ParseConfig(bytes, anyStorageDir).ok(); });
}

// Judged by the version details stored in the program. A file without any is not ours, so a
// foreign program under the host's name is neither overwritten nor removed.
bool HostIsOurs(const std::string& path) {
  const std::optional<ProgramVersion> version = ReadProgramVersion(path);
  return version && IsOurProgram(*version, kHostExeName);
}

bool InstallerIsOurs(const std::string& path) {
  const std::optional<ProgramVersion> version = ReadProgramVersion(path);
  return version && IsOurProgram(*version, kInstallerExeName);
}

// The entries hold pointers into `layout`, which must outlive the array; a temporary layout would
// leave them dangling. The order counts too: installationIn takes the first kAlwaysInstalled
// entries as the files that have to exist, so the optional Firefox manifest must stay last.
std::array<InstalledFile, kAlwaysInstalled + 1> InstalledFiles(const InstallLayout& layout) {
  return {{{&layout.manifestFile, ManifestIsOurs},
           {&layout.configFile, ConfigIsOurs},
           {&layout.hostExe, HostIsOurs},
           {&layout.installerExe, InstallerIsOurs},
           {&layout.firefoxManifestFile, FirefoxManifestIsOurs}}};
}

// The folder being replaced counts as well as the current one, so going back to it before its
// removal was finished is treated as a return to a known folder.
bool RecordNames(const std::optional<InstallationRecord>& record, const std::string& dir) {
  if (!record) return false;
  return (record->installDir && SameFilePath(*record->installDir, dir)) ||
         (record->previousInstallDir && SameFilePath(*record->previousInstallDir, dir));
}

namespace {

// `dir` as a record of the installation there, when all four of its files
// are this product's and its config.json passes the host's checks.
InstallResult<std::optional<InstallationRecord>> installationIn(HKEY root, const std::string& dir) {
  const InstallLayout layout = LayoutFor(dir);
  const auto files = InstalledFiles(layout);
  for (const InstalledFile& file : std::span(files).first(kAlwaysInstalled)) {
    // A missing or foreign file means that no installation is here, which is an empty result and
    // not an error. Errors are kept for registry reads that fail, so FindUnrecordedInstallation
    // can go on to its next folder.
    if (InspectPath(*file.path) != EntryKind::kFile || !file.isOurs(*file.path))
      return std::optional<InstallationRecord>();
  }
  // The ownership test above accepts any records folder, but the one taken from here goes into a
  // record, so the file has to pass the host's own loader as well.
  auto config = LoadConfig(layout.configFile);
  if (!config.ok()) return std::optional<InstallationRecord>();
  InstallationRecord found{dir, config.value().StorageDir, {}, std::nullopt};
  for (const BrowserInfo& info : kBrowsers) {
    ASSIGN_OR_RETURN(const std::optional<std::string> value, ReadRegistration(root, info.registryKey));
    // A browser is listed when its key names this very folder's manifest; a key pointing to
    // another installation does not count.
    if (NamesManifest(value, layout)) found.browsers.push_back(info.browser);
  }
  ASSIGN_OR_RETURN(const std::optional<std::string> firefox, ReadRegistration(root, kFirefoxRegistryKey));
  // The Firefox manifest is not among the files checked above, so the key alone proves nothing:
  // the file it names must also be there and be ours.
  found.firefox = NamesFirefoxManifest(firefox, layout) && FirefoxManifestIsOurs(layout.firefoxManifestFile);
  // A record names at least one browser; the next install names its own.
  if (found.browsers.empty() && !found.firefox) {
    for (const BrowserInfo& info : kBrowsers) found.browsers.push_back(info.browser);
  }
  return std::optional<InstallationRecord>(std::move(found));
}

}  // namespace

// Gathers candidate folders from the registry and returns the first that holds a complete
// installation, with the Settings entry's folder tried before the browsers'. Several browsers
// usually name the same folder; the repeats are left in, as they cost no more than another look.
InstallResult<std::optional<InstallationRecord>> FindUnrecordedInstallation(HKEY root) {
  std::vector<std::string> folders;
  ASSIGN_OR_RETURN(const std::optional<SettingsEntry> entry, ReadSettingsEntry(root));
  // Registry values can hold any text. A relative path would depend on the current directory, so
  // it is passed over.
  if (entry && IsAbsoluteWindowsPath(entry->installLocation)) folders.push_back(entry->installLocation);
  for (const BrowserInfo& info : kBrowsers) {
    ASSIGN_OR_RETURN(const std::optional<std::string> value, ReadRegistration(root, info.registryKey));
    // The manifest lies directly in the install folder, so a value of C:\Host\manifest.json makes
    // C:\Host a candidate.
    if (value && IsAbsoluteWindowsPath(*value)) folders.emplace_back(ParentWindowsPath(*value));
  }
  for (const std::string& dir : folders) {
    ASSIGN_OR_RETURN(std::optional<InstallationRecord> found, installationIn(root, dir));
    if (found) return found;
  }
  return std::optional<InstallationRecord>();
}

std::string DriveProblem(const std::string& dir) {
  const char* refusal = DriveRefusal(DriveOf(dir));
  // The refusal text is appended directly and has to bring its own leading space, unlike
  // FolderRefusal's, before which FolderProblem puts one.
  return refusal == nullptr ? std::string() : dir + refusal;
}

// An empty result means the folder can be used or created. The checks go from drive to folder to a
// write probe, so the message names the first cause instead of a later effect of it.
std::string FolderProblem(const std::string& dir, std::string_view userSid) {
  if (std::string drive = DriveProblem(dir); !drive.empty()) return drive;
  const FolderVerdict verdict = JudgeFolder(FolderFactsOf(dir), userSid);
  if (verdict != FolderVerdict::kUse && verdict != FolderVerdict::kCreate) {
    return dir + " " + std::string(FolderRefusal(verdict));
  }
  // A missing folder is made in the nearest folder that exists, which must be a plain folder too.
  std::string existing = dir;
  if (verdict == FolderVerdict::kCreate) {
    existing.clear();
    // For C:\a\b\c with just C:\a present, C:\a\b is missing and skipped, and C:\a becomes the
    // folder to probe. A plain file on the way up ends the search, since no folder can be made
    // inside it.
    for (std::string parent(ParentWindowsPath(dir)); !parent.empty(); parent = std::string(ParentWindowsPath(parent))) {
      const EntryKind kind = InspectPath(parent);
      if (kind == EntryKind::kMissing) continue;
      if (kind != EntryKind::kDirectory) {
        // JudgeFolder gets the kind and no owner here, which is enough to pick the refusal text
        // for something that is not a plain folder.
        return parent + " " + std::string(FolderRefusal(JudgeFolder({kind, std::nullopt}, userSid)));
      }
      existing = parent;
      break;
    }
    // No parent was found to probe, so no problem is reported here and creating the folder has to
    // show whether it works.
    if (existing.empty()) return "";
  }
  // The access is tried out and not worked out from the access list. For a missing folder the
  // message names both: C:\a\b cannot be created because C:\a cannot be written.
  if (const DWORD error = ProbeWritable(existing); error != ERROR_SUCCESS) {
    return (existing == dir ? dir : dir + " cannot be created: " + existing) + " cannot be written by this account" +
           WindowsErrorSuffix(error);
  }
  return "";
}

namespace {

// Removes the registration at `key` when it names the manifest (`manifest`
// of a layout) of one of `layouts`; one naming anything else is left, named.
Result<void, InstallError> removeRegistrationIfOurs(RunContext& run, std::string_view displayName, std::string_view key,
                                                    const std::vector<InstallLayout>& layouts,
                                                    std::string InstallLayout::*manifest) {
  ASSIGN_OR_RETURN(const std::optional<std::string> value, ReadRegistration(run.env.registryRoot, key));
  // Nothing is registered, so there is nothing to report. This also lets a removal that was cut
  // short be repeated without errors.
  if (!value) return {};
  // `manifest` is a pointer to member, which lets the same code compare with the Chromium
  // browsers' manifest or with Firefox's in each layout. An empty value matches none of them and
  // is left in place.
  const bool ours = std::any_of(layouts.begin(), layouts.end(),
                                [&](const InstallLayout& layout) { return namesFile(value, layout.*manifest); });
  if (ours) {
    RETURN_IF_ERROR(DeleteRegistration(run.env.registryRoot, key));
    run.out.Say("Removed the registration for " + std::string(displayName));
  } else {
    run.out.Say("Left the registration for " + std::string(displayName) + " alone: it names " +
                (value->empty() ? std::string("no manifest path") : *value));
  }
  return {};
}

}  // namespace

Result<void, InstallError> RemoveRegistrationsOf(RunContext& run, const std::vector<InstallLayout>& layouts,
                                                 const std::vector<Browser>& keep, bool keepFirefox) {
  // Goes through all known browsers and not those a record lists, so registrations the record has
  // lost track of are found too. A browser in `keep` is skipped before its key is read, and so
  // gets no "left alone" message.
  for (const BrowserInfo& info : kBrowsers) {
    if (std::find(keep.begin(), keep.end(), info.browser) != keep.end()) continue;
    RETURN_IF_ERROR(removeRegistrationIfOurs(run, info.displayName, info.registryKey, layouts,
                                             &InstallLayout::manifestFile));
  }
  if (keepFirefox) return {};
  return removeRegistrationIfOurs(run, kFirefoxDisplayName, kFirefoxRegistryKey, layouts,
                                  &InstallLayout::firefoxManifestFile);
}

// Removes what is recognised as this host's and leaves the rest with a message. A missing folder
// counts as success, so callers can repeat the call after a run that was cut short. An error means
// that at least one file could not be removed and that the uninstaller was kept.
Result<void, InstallError> RemoveInstallationFiles(RunContext& run, const InstallLayout& layout,
                                                   UninstallerStep uninstaller) {
  const EntryKind folderKind = InspectPath(layout.installDir);
  if (folderKind == EntryKind::kMissing) return {};
  if (folderKind != EntryKind::kDirectory) {
    run.out.Say("Left " + layout.installDir + ": it is not a plain folder");
    return {};
  }
  SweepLeftovers(layout.installDir);

  std::optional<InstallError> inUse;
  for (const InstalledFile& file : InstalledFiles(layout)) {
    // Comparing addresses works because InstalledFiles stores pointers to the members of this same
    // `layout`.
    if (file.path == &layout.installerExe) continue;  // last, below
    const EntryKind kind = InspectPath(*file.path);
    if (kind == EntryKind::kMissing) continue;
    if (kind != EntryKind::kFile || !file.isOurs(*file.path)) {
      run.out.Say("Left " + *file.path + ": it is not this host's");
      continue;
    }
    auto removed = RemoveFile(*file.path, run.runAgain, run.browsersToClose);
    if (!removed.ok()) {
      // The first error is kept for the caller and the loop goes on, so one file in use does not
      // stop the others from being removed.
      if (!inUse) inUse = std::move(removed).error();
      continue;
    }
    if (removed.value() == Removal::kRemoved) run.out.Say("Removed " + *file.path);
  }
  // The uninstaller stays while anything else does, so whatever names it can finish the job.
  if (inUse) return *inUse;
  // With another step value the uninstaller is left to the caller, who can finish work of its own
  // first and then call RemoveUninstaller.
  if (uninstaller == UninstallerStep::kWithTheRest) RemoveUninstaller(run, layout);
  return {};
}

// Returns nothing because the other files are gone by now: an installer or folder that stays
// behind is reported to the user and does not fail the run.
void RemoveUninstaller(RunContext& run, const InstallLayout& layout) {
  if (InspectPath(layout.installDir) != EntryKind::kDirectory) return;
  const EntryKind kind = InspectPath(layout.installerExe);
  // A missing installer falls through to the folder removal below, so a run that got no further
  // than deleting the program can still be completed.
  if (kind != EntryKind::kMissing && (kind != EntryKind::kFile || !InstallerIsOurs(layout.installerExe))) {
    run.out.Say("Left " + layout.installerExe + ": it is not this host's");
  } else if (kind == EntryKind::kFile && SameFilePath(run.env.programPath, layout.installerExe)) {
    // The running installer cannot delete itself, but Windows (and Wine) let
    // it be renamed: it moves out of the folder (to the temporary folder, or
    // aside within it when that is on another drive) and a detached cmd.exe
    // deletes it once this run has ended. Deletion at the next restart
    // (MOVEFILE_DELAY_UNTIL_REBOOT) would need an administrator; a copy that
    // outlives both is swept by the next installer run.
    std::optional<std::string> aside;
    if (run.env.tempDir) aside = MoveAside(layout.installerExe, *run.env.tempDir);
    // Noted before the second attempt, after which `aside` may hold a path in either place. A copy
    // still inside the install folder keeps that folder from being removed now, so the folder is
    // handed to ScheduleRemoval along with it; for a copy outside, no folder is.
    const bool outside = aside.has_value();
    if (!aside) aside = MoveAside(layout.installerExe, layout.installDir);
    if (aside) {
      (void)ScheduleRemoval(*aside, outside ? std::string() : layout.installDir);
      run.out.Say("Removed " + layout.installerExe + " (the running copy goes once it ends)");
    } else {
      run.out.Say("Left " + layout.installerExe + ": it is running");
    }
  } else if (kind == EntryKind::kFile) {
    // The installer was started from somewhere else, so its installed copy can be removed like any
    // other file.
    auto removed = RemoveFile(layout.installerExe, run.runAgain, run.browsersToClose);
    if (removed.ok() && removed.value() == Removal::kRemoved) run.out.Say("Removed " + layout.installerExe);
    if (!removed.ok()) run.out.Say("Left " + layout.installerExe + ": " + removed.error().message);
  }
  // The removal is tried first. If it fails, leftovers alone mean that old copies are still in use
  // and that running again will help, whereas other files are the user's to deal with.
  if (RemoveFolderIfEmpty(layout.installDir)) {
    run.out.Say("Removed " + layout.installDir);
  } else if (HoldsOnlyLeftovers(layout.installDir)) {
    run.out.Say("Left " + layout.installDir + ": a program that is still running uses an old copy there; close " +
                std::string(run.browsersToClose) + " (every window), then " + run.runAgain + " to remove it");
  } else {
    run.out.Say("Left " + layout.installDir + ": it holds other files");
  }
}

}  // namespace ostrel

/*
 * Installs the host for the current user as one run of ordered steps, each returning a Result so
 * that the first error ends the run where it stands. The folders are checked and the file texts
 * built before the record is written, and the record comes before the folders and files it names,
 * so a run cut short can be found and taken up again. Files are written before the registrations
 * that name them, and the replaced installation goes after the browsers have been pointed to the
 * new one. RunContext carries the user's SID, the registry root and the output through the steps,
 * and InstallLayout the paths they share.
 */
#include "internal/installer/windows/install_windows.h"

#include "internal/installer/console_text.h"
#include "internal/installer/file_texts.h"
#include "internal/installer/settings_entry.h"
#include "internal/installer/windows/folder_security_windows.h"
#include "internal/installer/windows/install_files_windows.h"
#include "internal/installer/windows/installation_windows.h"
#include "internal/installer/windows/registry_windows.h"
#include "internal/nativehost/config.h"
#include "internal/nativehost/platform.h"
#include "internal/nativehost/windows/windows_path.h"

namespace ostrel {
namespace {

// Zero takes the plural form, so a count of 0 reads "0 extensions". The view returned is one of
// the arguments, which therefore has to outlive it; the callers pass literals.
std::string_view plural(std::size_t n, std::string_view one, std::string_view many) { return n == 1 ? one : many; }

InstallError refusedFile(const std::string& path) {
  return InstallError::Failure(path +
                               " is not this host's and would be overwritten; choose an empty folder or one"
                               " of this host's installations");
}

// Refuses an install folder that holds another product's files, whatever
// the record says of it.
Result<void, InstallError> checkNothingForeign(const InstallLayout& layout) {
  // The list holds the Firefox manifest as well, so a foreign file under that name refuses the
  // install even when no add-on IDs were given.
  for (const InstalledFile& file : InstalledFiles(layout)) {
    const EntryKind kind = InspectPath(*file.path);
    if (kind == EntryKind::kMissing) continue;
    // The kind is tested first, so that something other than a plain file is refused without being
    // read. A file that cannot be read counts as foreign, because the ownership tests answer false
    // for it.
    if (kind != EntryKind::kFile || !file.isOurs(*file.path)) return refusedFile(*file.path);
  }
  return {};
}

// Creates `dir` as needed; what it created gets the user as owner and the
// protected access list, and so does `dir` itself when `secureExisting`.
Result<void, InstallError> makeFolder(RunContext& run, const std::string& dir, bool secureExisting) {
  std::vector<std::string> created;
  RETURN_IF_ERROR(CreateFolders(dir, &created));
  // An empty list means the folder was there already. It then keeps the access list it has, unless
  // the caller knows it as an install folder from an earlier record.
  if (created.empty() && secureExisting) created.push_back(dir);
  for (const std::string& folder : created) RETURN_IF_ERROR(SecureFolder(folder, run.userSid));
  return {};
}

Result<void, InstallError> placeProgram(RunContext& run, std::span<const uint8_t> program, const std::string& source,
                                        const std::string& target) {
  // When the installer is started from the install folder, source and target are the same file,
  // for the host beside it as well as for the installer. There is nothing to copy, and replacing
  // the file would mean moving a running program out of its own way.
  if (SameFilePath(source, target)) {
    run.out.Say("Kept " + target + ": the installer runs from the install folder");
    return {};
  }
  // The bytes come from memory, read by readPackage before anything was changed, so the package is
  // not read again at this point.
  ASSIGN_OR_RETURN(const ExecutableReplaced replaced,
                   InstallExecutable(program, target, run.runAgain, run.browsersToClose));
  run.out.Say("Copied " + target);
  if (replaced == ExecutableReplaced::kOldMovedAside) {
    run.out.Say("The running copy keeps going until it ends; new starts use the new one");
  }
  return {};
}

// The two programs of the unpacked package, checked to be this product's.
struct Package {
  std::string sourceHost;
  std::vector<uint8_t> hostProgram;
  std::vector<uint8_t> installerProgram;
};

// The package folder is the one the running installer lies in: started from C:\pkg, it looks for
// the host in C:\pkg. Both programs are read into memory here, which lets a missing or unreadable
// file stop the run before the record is written. The host is also judged by its version details;
// the installer is the program already running and is just read.
InstallResult<Package> readPackage(const RunContext& run) {
  const std::string programDir(ParentWindowsPath(run.env.programPath));
  Package package{JoinWindowsPath(programDir, kHostExeName), {}, {}};
  if (InspectPath(package.sourceHost) != EntryKind::kFile) {
    return InstallError::Failure(std::string(kHostExeName) + " is missing beside " + std::string(kInstallerExeName) +
                                 ": unpack the whole package and run the installer from there");
  }
  ASSIGN_OR_RETURN(package.hostProgram, ReadWholeFile(package.sourceHost, kMaxProgramBytes));
  if (!HostIsOurs(package.sourceHost)) {
    return InstallError::Failure(package.sourceHost + " is not this product's host: unpack the whole package again");
  }
  ASSIGN_OR_RETURN(package.installerProgram, ReadWholeFile(run.env.programPath, kMaxProgramBytes));
  return package;
}

// Both folders are distinct and can work.
Result<void, InstallError> checkFolders(const RunContext& run, const InstallLayout& layout,
                                        const std::string& storageDir) {
  // The three tests cover equal folders and nesting in either direction. They come before the
  // drive and folder checks, as they need nothing but the two paths.
  if (SameFilePath(layout.installDir, storageDir)) {
    return InstallError::Usage("--storage-dir and --install-dir name the same folder; give each its own");
  }
  // Uninstall removes the one and may remove the other: neither may hold the other.
  if (IsWithinFolder(layout.installDir, storageDir)) {
    return InstallError::Usage("the records folder \"" + storageDir + "\" contains the install folder \"" +
                               layout.installDir + "\"; give each a folder of its own, neither inside the other");
  }
  // With C:\Host as install folder and C:\Host\Records for the records, the test above is false,
  // since C:\Host does not lie in C:\Host\Records, and this one is true.
  if (IsWithinFolder(storageDir, layout.installDir)) {
    return InstallError::Usage("the records folder \"" + storageDir + "\" lies inside the install folder \"" +
                               layout.installDir + "\"; give each a folder of its own, neither inside the other");
  }
  for (const auto& [option, dir] : {std::pair{"--install-dir", &layout.installDir}, {"--storage-dir", &storageDir}}) {
    // FolderProblem would find a bad drive too, but its text is returned as a failure. Asking
    // first makes it a usage error that names the option to change.
    if (const char* refusal = DriveRefusal(DriveOf(*dir)); refusal != nullptr) {
      return InstallError::Usage(std::string(option) + " \"" + *dir + "\"" + refusal);
    }
    const std::string problem = FolderProblem(*dir, run.userSid);
    if (!problem.empty()) return InstallError::Failure(problem);
  }
  return {};
}

// config.json's text, refused unless the host's checks pass it.
InstallResult<std::string> checkedConfigText(const InstallCommand& command, const std::string& storageDir) {
  // The text is parsed in memory, so origins, add-on IDs or a records folder the host would reject
  // stop the run while an existing config.json is still untouched. IsValidStorageDir is passed
  // here, where ConfigIsOurs accepts any folder text.
  std::string configText = ConfigText(command.origins, storageDir, command.addonIds);
  if (auto checked = ParseConfig(std::span(reinterpret_cast<const uint8_t*>(configText.data()), configText.size()),
                                 IsValidStorageDir);
      !checked.ok()) {
    return InstallError::Failure("the configuration would not pass the host's checks: " + checked.error().Message());
  }
  return configText;
}

// The record of this run: what the command asks for, every records folder
// that may still hold records (an earlier one is forgotten once it is gone),
// the later version's lines kept, and `previous`, the installation being
// replaced.
InstallationRecord nextRecord(const InstallCommand& command, const InstallLayout& layout,
                              const std::optional<InstallationRecord>& record,
                              const std::optional<std::string>& previous) {
  // Starting from the old record carries over what is not set below. The browsers and the Firefox
  // flag are replaced and not merged: a browser chosen last time and left out now is no longer
  // named. `previous` is assigned even when empty, which clears a replacement already finished.
  InstallationRecord next = record.value_or(InstallationRecord{});
  next.installDir = layout.installDir;
  next.browsers = command.browsers;
  next.firefox = !command.addonIds.empty();
  next.previousInstallDir = previous;
  UseStorageDir(next, *command.storageDir, SameFolderAsWindows);
  // An emptied folder stays named: a host still running from before may save there until it ends.
  std::erase_if(next.earlierStorageDirs,
                [](const std::string& dir) { return InspectPath(dir) == EntryKind::kMissing; });
  return next;
}

// Writes the record naming what this run is about to do, after finishing an
// earlier replacement that was cut short; the record written.
InstallResult<InstallationRecord> recordInstallation(RunContext& run, const InstallCommand& command,
                                                     const InstallLayout& layout,
                                                     const std::optional<InstallationRecord>& record) {
  std::optional<std::string> previous;
  // Installing again into the recorded folder leaves `previous` empty, as nothing is replaced
  // then.
  if (record && record->installDir && !SameFilePath(*record->installDir, layout.installDir)) {
    previous = record->installDir;
  }
  // The record has room for one replaced folder, so an older one still waiting is dealt with
  // first. If the record names A with P waiting, installing into B removes P now and makes A the
  // one waiting. Installing back into P skips the removal, because P is about to be used again,
  // and A still becomes the one waiting.
  if (record && record->previousInstallDir && !SameFilePath(*record->previousInstallDir, layout.installDir) &&
      !(previous && SameFilePath(*record->previousInstallDir, *previous))) {
    const InstallLayout older = LayoutFor(*record->previousInstallDir);
    // Registrations go before the files, so that no browser is left pointing to a manifest that
    // has been deleted.
    RETURN_IF_ERROR(RemoveRegistrationsOf(run, {older}, {}));
    RETURN_IF_ERROR(RemoveInstallationFiles(run, older));
  }
  InstallationRecord next = nextRecord(command, layout, record, previous);
  // Until this write succeeds the old record stands and still names the older folder. A removal
  // that failed above is therefore tried again by the next run.
  RETURN_IF_ERROR(WriteInstallationRecord(run.env.registryRoot, next));
  return next;
}

// The folders, and the programs copied into the install folder.
Result<void, InstallError> placePrograms(RunContext& run, const InstallLayout& layout, const std::string& storageDir,
                                         const Package& package, bool recorded) {
  // `recorded` is true after a run that was cut short once its record was written, so an install
  // folder made then but not yet secured gets its access list now. The records folder below is
  // secured when it is created, and an existing one keeps its access list.
  RETURN_IF_ERROR(makeFolder(run, layout.installDir, recorded));
  RETURN_IF_ERROR(makeFolder(run, storageDir, false));
  // Old copies that earlier runs moved aside are cleared before this run may move further ones
  // aside.
  SweepLeftovers(layout.installDir);
  RETURN_IF_ERROR(placeProgram(run, package.hostProgram, package.sourceHost, layout.hostExe));
  return placeProgram(run, package.installerProgram, run.env.programPath, layout.installerExe);
}

// config.json, read back with the host's own loader.
Result<void, InstallError> writeConfig(RunContext& run, const InstallCommand& command, const InstallLayout& layout,
                                       const std::string& configText) {
  const std::string& storageDir = *command.storageDir;
  RETURN_IF_ERROR(WriteFileReplacing(layout.configFile, configText));
  // Loading from the disk tests the file as the host will meet it, where checkedConfigText tested
  // the text alone. Registration comes later, so a failure here leaves the browsers' keys as they
  // were.
  auto loaded = LoadConfig(layout.configFile);
  if (!loaded.ok()) {
    return InstallError::Failure("the host cannot use the config.json just written (" + loaded.error().Message() +
                                 "); no browser was registered");
  }
  // Being accepted by the loader is not enough: the values must also equal the command's, so a
  // text that parses but means something else is caught.
  if (loaded.value().AllowedOrigins != command.origins || loaded.value().AllowedExtensions != command.addonIds ||
      loaded.value().StorageDir != storageDir) {
    return InstallError::Failure(
        "the host reads another configuration from the config.json just written; no browser"
        " was registered");
  }
  // Two origins and one add-on give "2 extensions, 1 Firefox add-on, records in ..."; without
  // add-ons that part is left out instead of counting zero.
  const std::string addons = command.addonIds.empty()
                                 ? std::string()
                                 : ", " + std::to_string(command.addonIds.size()) + " Firefox " +
                                       std::string(plural(command.addonIds.size(), "add-on", "add-ons"));
  run.out.Say("Wrote " + layout.configFile + ": " + std::to_string(command.origins.size()) + " " +
              std::string(plural(command.origins.size(), "extension", "extensions")) + addons + ", records in " +
              storageDir);
  return {};
}

// A manifest (the Chromium browsers' or Firefox's), read back byte for byte.
Result<void, InstallError> writeManifest(RunContext& run, const std::string& path, const std::string& manifestText) {
  RETURN_IF_ERROR(WriteFileReplacing(path, manifestText));
  auto manifestBack = ReadWholeFile(path, kMaxManifestBytes);
  // A failed read is reported like a difference. The limit is the one ManifestIsOurs and
  // FirefoxManifestIsOurs read with, so a manifest that passes here is not too long for them
  // later.
  if (!manifestBack.ok() || std::string_view(reinterpret_cast<const char*>(manifestBack.value().data()),
                                             manifestBack.value().size()) != manifestText) {
    return InstallError::Failure("the manifest just written reads back differently; no browser was registered");
  }
  run.out.Say("Wrote " + path);
  return {};
}

// Points the registration at `key` to `manifest`, read back; `names` tells
// whether a value names this installation's manifest.
Result<void, InstallError> registerAt(RunContext& run, std::string_view displayName, std::string_view key,
                                      const std::string& manifest, const InstallLayout& layout,
                                      bool (*names)(const std::optional<std::string>&, const InstallLayout&)) {
  const HKEY root = run.env.registryRoot;
  // The old value is read for the message at the end; it does not decide whether the key is
  // written.
  ASSIGN_OR_RETURN(const std::optional<std::string> before, ReadRegistration(root, key));
  RETURN_IF_ERROR(WriteRegistration(root, key, manifest));
  ASSIGN_OR_RETURN(const std::optional<std::string> after, ReadRegistration(root, key));
  // `names` compares file paths and answers false for a missing or empty value, so a write that
  // did not take effect fails here.
  if (!names(after, layout)) {
    return InstallError::Failure("the registration for " + std::string(displayName) + " did not hold");
  }
  run.out.Say("Registered for " + std::string(displayName) + ": " + KeyText(key));
  // A repeated install stays quiet, since the old value already named this manifest; an empty old
  // value is not worth reporting either.
  if (before && !before->empty() && !names(before, layout)) run.out.Say("  (it named " + *before + " before)");
  return {};
}

// The chosen browsers' keys and, with add-on IDs, Firefox's, each read
// back; this installation's (and the replaced one's) registrations removed
// from the others, and then a Firefox manifest no longer registered.
Result<void, InstallError> registerBrowsers(RunContext& run, const InstallCommand& command, const InstallLayout& layout,
                                            const std::optional<std::string>& previous) {
  for (const Browser browser : command.browsers) {
    const BrowserInfo& info = InfoFor(browser);
    // An error stops the loop, and browsers registered before it stay so. Running again writes the
    // same values once more.
    RETURN_IF_ERROR(registerAt(run, info.displayName, info.registryKey, layout.manifestFile, layout, NamesManifest));
  }
  const bool firefox = !command.addonIds.empty();
  if (firefox) {
    RETURN_IF_ERROR(registerAt(run, kFirefoxDisplayName, kFirefoxRegistryKey, layout.firefoxManifestFile, layout,
                               NamesFirefoxManifest));
  }
  std::vector<InstallLayout> ours = {layout};
  // The replaced folder is included so that its registrations do not outlive it. Say the old
  // installation served two browsers and the new one is for the first alone: the first key was
  // rewritten above, while the second still names the old manifest. That key is removed here,
  // before finishReplacement deletes the file.
  if (previous) ours.push_back(LayoutFor(*previous));
  RETURN_IF_ERROR(RemoveRegistrationsOf(run, ours, command.browsers, firefox));
  // This comes after the registration is gone, so Firefox is not left with a key to a deleted
  // file. Just this folder's manifest is handled; the replaced folder's goes with its other files.
  if (!firefox && InspectPath(layout.firefoxManifestFile) == EntryKind::kFile &&
      FirefoxManifestIsOurs(layout.firefoxManifestFile)) {
    ASSIGN_OR_RETURN(const Removal removed, RemoveFile(layout.firefoxManifestFile, run.runAgain, run.browsersToClose));
    if (removed == Removal::kRemoved) run.out.Say("Removed " + layout.firefoxManifestFile);
  }
  return {};
}

// The installation this one replaces, removed as uninstall would, and the
// record rewritten without it.
Result<void, InstallError> finishReplacement(RunContext& run, InstallationRecord record) {
  // The caller must have checked that a replaced folder is named. `record` is a copy, so clearing
  // the field below leaves the caller's record, and its reference to the same field, unchanged.
  const std::string previous = *record.previousInstallDir;
  // No registrations are removed here, as registerBrowsers has already dealt with those naming
  // this folder. If a file is in use, the error leaves the record naming the folder, and the next
  // install takes it up in recordInstallation.
  RETURN_IF_ERROR(RemoveInstallationFiles(run, LayoutFor(previous)));
  record.previousInstallDir.reset();
  RETURN_IF_ERROR(WriteInstallationRecord(run.env.registryRoot, record));
  run.out.Say("Removed the earlier installation in " + previous);
  return {};
}

}  // namespace

// Both folders in `command` must be set, as they are dereferenced unchecked. There is no rollback:
// after an error the steps already done remain, and the record lets another run continue from
// them.
Result<void, InstallError> Install(RunContext& run, const InstallCommand& command,
                                   const std::optional<InstallationRecord>& record) {
  const InstallLayout layout = LayoutFor(*command.installDir);
  const std::string& storageDir = *command.storageDir;

  // 1. Checks.
  ASSIGN_OR_RETURN(const Package package, readPackage(run));
  RETURN_IF_ERROR(checkFolders(run, layout, storageDir));
  // This asks the record from before the run. The one written below names this folder in every
  // case, which would make an existing folder look known and have its access list replaced.
  const bool recorded = RecordNames(record, layout.installDir);
  RETURN_IF_ERROR(checkNothingForeign(layout));
  ASSIGN_OR_RETURN(const std::string configText, checkedConfigText(command, storageDir));
  // The manifests name the host in the install folder and not the package's copy, so the unpacked
  // package can be deleted afterwards.
  const std::string manifestText = ManifestText(layout.hostExe, command.origins);
  const std::string firefoxText = command.addonIds.empty() ? std::string()
                                                           : FirefoxManifestText(layout.hostExe, command.addonIds);
  // 2. The record.
  ASSIGN_OR_RETURN(const InstallationRecord written, recordInstallation(run, command, layout, record));
  const std::optional<std::string>& previous = written.previousInstallDir;
  // 3. Folders and files.
  RETURN_IF_ERROR(placePrograms(run, layout, storageDir, package, recorded));
  RETURN_IF_ERROR(writeConfig(run, command, layout, configText));
  RETURN_IF_ERROR(writeManifest(run, layout.manifestFile, manifestText));
  if (!firefoxText.empty()) RETURN_IF_ERROR(writeManifest(run, layout.firefoxManifestFile, firefoxText));
  // 4. Registrations.
  RETURN_IF_ERROR(registerBrowsers(run, command, layout, previous));
  // 5. The Settings entry.
  const uint64_t bytes = package.hostProgram.size() + package.installerProgram.size() + configText.size() +
                         manifestText.size() + firefoxText.size();
  // The entry follows the files and registrations, so an install that fails before this point does
  // not add itself to the list.
  RETURN_IF_ERROR(WriteSettingsEntry(run.env.registryRoot,
                                     SettingsEntryFor(layout.installDir, bytes, run.env.installDate)));
  run.out.Say("Listed in Settings > Apps: " + KeyText(kSettingsKey));
  // 6. The installation this one replaces.
  if (previous) RETURN_IF_ERROR(finishReplacement(run, written));
  for (const std::string& earlier : written.earlierStorageDirs) {
    // An emptied folder can still be named in the record, but is passed over here because no
    // records remain in it to tell the user about.
    if (!HoldsRecordFiles(earlier)) continue;
    run.out.Say("The records saved before stay in " + earlier + "; the host now keeps them in " + storageDir +
                " (uninstall --remove-records removes them too)");
  }
  run.out.Say("Installed for the current user");
  return {};
}

}  // namespace ostrel

#include "internal/installer/windows/uninstall_windows.h"

#include "internal/installer/windows/install_files_windows.h"
#include "internal/installer/windows/installation_windows.h"
#include "internal/installer/windows/registry_windows.h"
#include "internal/nativehost/platform.h"
#include "internal/nativehost/windows/windows_path.h"

namespace ostrel {

Result<void, InstallError> Uninstall(RunContext& run, const InstallCommand& command,
                                     const std::optional<InstallationRecord>& record) {
  const InstallLayout layout = LayoutFor(*command.installDir);
  // The record speaks for this run unless another folder was named.
  const bool recordApplies = record && (command.installDirSource != FolderSource::kGiven ||
                                        RecordNames(record, layout.installDir) ||
                                        (!record->installDir && !record->previousInstallDir));
  std::vector<InstallLayout> layouts = {layout};
  if (recordApplies && record->previousInstallDir && !SameFilePath(*record->previousInstallDir, layout.installDir)) {
    layouts.push_back(LayoutFor(*record->previousInstallDir));
  }

  std::optional<std::string> storageDir;
  if (recordApplies) {
    storageDir = record->storageDir;
  } else if (auto loaded = LoadConfig(layout.configFile); loaded.ok()) {
    storageDir = loaded.value().StorageDir;
  }

  RETURN_IF_ERROR(RemoveRegistrationsOf(run, layouts, {}));

  bool recordsGone = !storageDir || InspectPath(*storageDir) == EntryKind::kMissing;
  if (command.records == RecordsMode::kRemove) {
    if (!storageDir) {
      run.out.Say(
          "No records folder is known: neither an installation record nor this folder's config.json names"
          " one");
    } else {
      ASSIGN_OR_RETURN(const Removal removal, RemoveRecordsFolder(*storageDir));
      run.out.Say(removal == Removal::kRemoved ? "Removed the records folder " + *storageDir
                                               : "No records folder at " + *storageDir);
      recordsGone = true;
    }
  }

  std::optional<InstallError> blocked;
  for (const InstallLayout& each : layouts) {
    auto removed = RemoveInstallationFiles(run, each);
    if (!removed.ok() && !blocked) blocked = std::move(removed).error();
  }
  if (blocked) return *blocked;

  if (recordApplies || command.installDirSource != FolderSource::kGiven) {
    RETURN_IF_ERROR(DeleteSettingsEntry(run.env.registryRoot));
  }
  if (recordApplies) {
    if (recordsGone) {
      RETURN_IF_ERROR(DeleteInstallationRecord(run.env.registryRoot));
    } else {
      RETURN_IF_ERROR(WriteInstallationRecord(run.env.registryRoot,
                                              {std::nullopt, record->storageDir, record->browsers, std::nullopt}));
    }
  }
  if (storageDir && !recordsGone) {
    run.out.Say("Kept the records in " + *storageDir + " (uninstall --remove-records removes them)");
  }
  // The default folders share one parent, %LOCALAPPDATA%\Ostrel; it goes once empty.
  if (command.installDirSource == FolderSource::kDefault ||
      (run.env.localAppData &&
       SameFilePath(layout.installDir, JoinWindowsPath(*run.env.localAppData, kDefaultInstallSubdir)))) {
    (void)RemoveFolderIfEmpty(std::string(ParentWindowsPath(layout.installDir)));
  }
  run.out.Say("Uninstalled for the current user");
  return {};
}

}  // namespace ostrel

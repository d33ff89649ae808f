#include "internal/installer/windows/uninstall_windows.h"

#include "internal/installer/windows/host_in_use_windows.h"
#include "internal/installer/windows/install_files_windows.h"
#include "internal/installer/windows/installation_windows.h"
#include "internal/installer/windows/registry_windows.h"
#include "internal/nativehost/platform.h"
#include "internal/nativehost/windows/windows_path.h"

namespace ostrel {
namespace {

// The installations a run removes: the one `command` names and, when the
// record speaks for the run, the one being replaced.
struct Targets {
  bool recordApplies = false;
  std::vector<InstallLayout> layouts;
};

Targets targetsOf(const InstallCommand& command, const std::optional<InstallationRecord>& record) {
  const InstallLayout layout = LayoutFor(*command.installDir);
  // The record speaks for this run unless another folder was named.
  const bool recordApplies = record && (command.installDirSource != FolderSource::kGiven ||
                                        RecordNames(record, layout.installDir) ||
                                        (!record->installDir && !record->previousInstallDir));
  Targets targets{recordApplies, {layout}};
  if (recordApplies && record->previousInstallDir && !SameFilePath(*record->previousInstallDir, layout.installDir)) {
    targets.layouts.push_back(LayoutFor(*record->previousInstallDir));
  }
  return targets;
}

}  // namespace

Result<void, InstallError> CheckHostNotRunning(RunContext& run, const InstallCommand& command,
                                               const std::optional<InstallationRecord>& record) {
  const HostUse use = FindHostInUse(targetsOf(command, record).layouts);
  if (!use.InUse()) return {};
  return InstallError::Failure(HostUseText(use) + ": close Chrome, Chromium and Edge (every window), then " +
                               run.runAgain + "; nothing was removed");
}

Result<void, InstallError> Uninstall(RunContext& run, const InstallCommand& command,
                                     const std::optional<InstallationRecord>& record) {
  RETURN_IF_ERROR(CheckHostNotRunning(run, command, record));
  const Targets targets = targetsOf(command, record);
  const bool recordApplies = targets.recordApplies;
  const std::vector<InstallLayout>& layouts = targets.layouts;
  const InstallLayout& layout = layouts.front();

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
    auto removed = RemoveInstallationFiles(run, each, recordApplies, UninstallerStep::kLeftForLast);
    if (!removed.ok() && !blocked) blocked = std::move(removed).error();
  }
  if (blocked) return *blocked;

  if (recordApplies || command.installDirSource != FolderSource::kGiven) {
    RETURN_IF_ERROR(DeleteSettingsEntry(run.env.registryRoot));
  }
  for (const InstallLayout& each : layouts) RemoveUninstaller(run, each, recordApplies);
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

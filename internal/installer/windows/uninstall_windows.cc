#include "internal/installer/windows/uninstall_windows.h"
#include "internal/installer/install_output.h"

#include "internal/installer/windows/host_in_use_windows.h"
#include "internal/installer/windows/install_files_windows.h"
#include "internal/installer/windows/installation_windows.h"
#include "internal/installer/windows/registry_windows.h"
#include "internal/nativehost/platform.h"
#include "internal/nativehost/windows/windows_path.h"

namespace ostrel {
namespace {

// Removes the record files from every folder in `storageDirs`; the first
// failure (a record file that stays) after trying them all.
Result<void, InstallError> removeRecords(RunContext& run, const std::vector<std::string>& storageDirs) {
  std::optional<InstallError> failed;
  for (const std::string& dir : storageDirs) {
    auto removed = RemoveRecordsFolder(dir);
    if (!removed.ok()) {
      if (!failed) failed = std::move(removed).error();
      continue;
    }
    switch (removed.value().left) {
      case RecordsLeft::kNoFolder:
        run.out.Say("No records folder at " + dir);
        break;
      case RecordsLeft::kFolderRemoved:
        run.out.Say("Removed the records folder " + dir);
        break;
      case RecordsLeft::kOthersKept:
        run.out.Say("Removed the records in " + dir +
                    "; the folder stays for the files the host did not write: " + JoinedNames(removed.value().others));
        break;
    }
  }
  if (failed) return *failed;
  return {};
}

// The records folders to keep naming after an uninstall that kept the
// records: those that still exist (an emptied one stays named, so that
// --remove-records removes it too).
std::vector<std::string> foldersStillThere(const std::vector<std::string>& storageDirs) {
  std::vector<std::string> kept;
  for (const std::string& dir : storageDirs) {
    if (InspectPath(dir) != EntryKind::kMissing) kept.push_back(dir);
  }
  return kept;
}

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
  return InstallError::Failure(HostUseText(use) + ": close " + std::string(run.browsersToClose) +
                               " (every window), then " + run.runAgain + "; nothing was removed");
}

Result<void, InstallError> Uninstall(RunContext& run, const InstallCommand& command,
                                     const std::optional<InstallationRecord>& record) {
  RETURN_IF_ERROR(CheckHostNotRunning(run, command, record));
  const Targets targets = targetsOf(command, record);
  const bool recordApplies = targets.recordApplies;
  const std::vector<InstallLayout>& layouts = targets.layouts;
  const InstallLayout& layout = layouts.front();

  // Every records folder the record names, else the one config.json names.
  std::vector<std::string> storageDirs;
  if (recordApplies) {
    storageDirs = RecordsFolders(*record);
  } else if (auto loaded = LoadConfig(layout.configFile); loaded.ok()) {
    storageDirs.push_back(loaded.value().StorageDir);
  }

  RETURN_IF_ERROR(RemoveRegistrationsOf(run, layouts, {}));

  std::vector<std::string> kept;
  if (command.records == RecordsMode::kRemove) {
    if (storageDirs.empty()) {
      run.out.Say(
          "No records folder is known: neither an installation record nor this folder's config.json names"
          " one");
    } else {
      RETURN_IF_ERROR(removeRecords(run, storageDirs));
    }
  } else {
    kept = foldersStillThere(storageDirs);
  }

  std::optional<InstallError> blocked;
  for (const InstallLayout& each : layouts) {
    auto removed = RemoveInstallationFiles(run, each, UninstallerStep::kLeftForLast);
    if (!removed.ok() && !blocked) blocked = std::move(removed).error();
  }
  if (blocked) return *blocked;

  if (recordApplies || command.installDirSource != FolderSource::kGiven) {
    RETURN_IF_ERROR(DeleteSettingsEntry(run.env.registryRoot));
  }
  for (const InstallLayout& each : layouts) RemoveUninstaller(run, each);
  if (recordApplies) {
    if (kept.empty()) {
      RETURN_IF_ERROR(DeleteInstallationRecord(run.env.registryRoot));
    } else {
      InstallationRecord rest{std::nullopt, kept.front(), record->browsers, std::nullopt};
      rest.earlierStorageDirs.assign(kept.begin() + 1, kept.end());
      rest.laterLines = record->laterLines;
      rest.firefox = record->firefox;  // as Browsers is kept: a record names what it was for
      RETURN_IF_ERROR(WriteInstallationRecord(run.env.registryRoot, rest));
    }
  }
  for (const std::string& dir : kept) {
    run.out.Say("Kept the records in " + dir + " (uninstall --remove-records removes them)");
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

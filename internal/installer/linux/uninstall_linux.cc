// uninstall on Linux; the order of its steps is in commands_linux.h.
#include <algorithm>

#include "internal/installer/linux/commands_linux.h"
#include "internal/installer/linux/files_linux.h"
#include "internal/nativehost/linux/store_linux.h"
#include "internal/nativehost/platform.h"

namespace ostrel {
namespace {

// The store's items of `storageDir`, removed through the host's own store.
Result<void, InstallError> removeStoredRecords(LinuxRun& run, const std::string& storageDir) {
  // Shared by the open and the delete, so both failures name the storage_dir and tell the user
  // what to do before trying again.
  const auto refused = [&](const HostError& error) {
    return InstallError::Failure("the records (storage_dir " + storageDir + ") cannot be removed: " + error.Message() +
                                 " Nothing was removed; make the Secret Service available and unlocked, then run"
                                 " this again");
  };
  auto store = OpenSecretServiceStore(HostConfig{{}, storageDir});
  if (!store.ok()) return refused(store.error());
  // The result is examined only after Close, so the store is closed on success and on failure.
  auto removed = store.value()->DeleteAll();
  (void)store.value()->Close();
  if (!removed.ok()) return refused(removed.error());
  run.out.Say("Removed the records (storage_dir " + storageDir + "): " + std::to_string(removed.value()) + " " +
              (removed.value() == 1 ? "item" : "items") + " from the Secret Service");
  return {};
}

}  // namespace

// Collects folders, manifests and the storage_dir first, then removes in the numbered steps. A
// step that fails ends the run, and since the record is dealt with last, it is still there to tell
// the next run what remains.
Result<void, InstallError> UninstallLinuxHost(LinuxRun& run, const InstallCommand& command,
                                              const std::optional<InstallationRecord>& record) {
  const LinuxLayout& layout = run.layout;
  std::vector<std::string> dataDirs = {layout.dataDir};
  std::vector<std::string> manifests;
  std::optional<std::string> storageDir;
  if (record) {
    // The record replaces today's folder, because $XDG_DATA_HOME may have changed since the
    // install. Equal folders are added once, and a record that names neither folder leaves the
    // list empty.
    dataDirs.clear();
    for (const std::optional<std::string>& dir : {record->installDir, record->previousInstallDir}) {
      if (dir && std::find(dataDirs.begin(), dataDirs.end(), *dir) == dataDirs.end()) dataDirs.push_back(*dir);
    }
    manifests = record->manifests;
    storageDir = record->storageDir;
  }
  // Only reached without a record, since a record sets the storage_dir. It must come before step
  // 3, which removes config.json.
  if (!storageDir && ConfigIsOurs(layout.configFile)) storageDir = LoadConfig(layout.configFile).value().StorageDir;

  // 1. The records first: a refusal leaves everything as it was.
  if (command.records == RecordsMode::kRemove) {
    if (storageDir) {
      RETURN_IF_ERROR(removeStoredRecords(run, *storageDir));
    } else {
      run.out.Say("No records are known: neither an installation record nor a config.json names a storage_dir");
    }
  }

  // 2. The manifests: the recorded ones, and any in a browser's folder (or
  // Firefox's) that names one of these installations' hosts (a record lost
  // or out of date).
  std::vector<std::string> hosts;
  for (const std::string& dir : dataDirs) hosts.push_back(ProgramFilesIn(dir).hostExe);
  // With a record that only keeps a storage_dir there is no folder to take a host from. Today's
  // host path then serves to recognise stray manifests, while step 3 has nothing to do.
  if (hosts.empty()) hosts.push_back(layout.hostExe);
  // Adds each known browser's manifest path unless the record already gave it, so no file is
  // handled twice. RemoveManifestIfOurs gets `hosts` to decide which of them to remove.
  for (const BrowserInfo& info : kLinuxBrowsers) {
    const std::string file = ManifestIn(BrowserManifestFolder(layout.configHome, info.browser));
    if (std::find(manifests.begin(), manifests.end(), file) == manifests.end()) manifests.push_back(file);
  }
  if (!layout.firefoxManifest.empty() &&
      std::find(manifests.begin(), manifests.end(), layout.firefoxManifest) == manifests.end()) {
    manifests.push_back(layout.firefoxManifest);
  }
  // Manifests go before programs, so a run that stops in between does not leave a browser with a
  // manifest for a host that is gone.
  for (const std::string& file : manifests) RETURN_IF_ERROR(RemoveManifestIfOurs(run, file, hosts));

  // 3. The programs and config.json.
  for (const std::string& dir : dataDirs) RETURN_IF_ERROR(RemoveDataFiles(run, dir));

  // 4. The record.
  if (storageDir && command.records == RecordsMode::kKeep) {
    // The reduced record has no install folder, which status reads as not installed. It keeps the
    // storage_dir, since config.json is gone by now and a later --remove-records needs that name
    // to find the items.
    RETURN_IF_ERROR(WriteLinuxRecord(layout, {std::nullopt, *storageDir, {}, std::nullopt, {}}));
    run.out.Say("Kept the records (storage_dir " + *storageDir +
                " in the Secret Service); uninstall --remove-records removes them");
  } else {
    RETURN_IF_ERROR(RemoveLinuxRecord(layout));
  }
  run.out.Say("Uninstalled for the current user");
  return {};
}

}  // namespace ostrel

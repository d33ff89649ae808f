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

template <class Judge>
bool contentIsOurs(const std::string& path, std::size_t limit, Judge judge) {
  auto bytes = ReadWholeFile(path, limit);
  return bytes.ok() && judge(std::span<const uint8_t>(bytes.value()));
}

// Any "storage_dir" text: a config.json of the host's shape whose folder was changed by hand is still the host's.
bool anyStorageDir(std::string_view) { return true; }

}  // namespace

bool NamesManifest(const std::optional<std::string>& value, const InstallLayout& layout) {
  return value.has_value() && !value->empty() && SameFilePath(*value, layout.manifestFile);
}

bool ManifestIsOurs(const std::string& path) {
  return contentIsOurs(path, kMaxManifestBytes,
                       [](std::span<const uint8_t> bytes) { return ParseHostManifest(bytes).ok(); });
}

bool ConfigIsOurs(const std::string& path) {
  return contentIsOurs(path, kMaxConfigBytes,
                       [](std::span<const uint8_t> bytes) { return ParseConfig(bytes, anyStorageDir).ok(); });
}

bool HostIsOurs(const std::string& path) {
  const std::optional<ProgramVersion> version = ReadProgramVersion(path);
  return version && IsOurProgram(*version, kHostExeName);
}

bool InstallerIsOurs(const std::string& path) {
  const std::optional<ProgramVersion> version = ReadProgramVersion(path);
  return version && IsOurProgram(*version, kInstallerExeName);
}

std::array<InstalledFile, 4> InstalledFiles(const InstallLayout& layout) {
  return {{{&layout.manifestFile, ManifestIsOurs},
           {&layout.configFile, ConfigIsOurs},
           {&layout.hostExe, HostIsOurs},
           {&layout.installerExe, InstallerIsOurs}}};
}

bool RecordNames(const std::optional<InstallationRecord>& record, const std::string& dir) {
  if (!record) return false;
  return (record->installDir && SameFilePath(*record->installDir, dir)) ||
         (record->previousInstallDir && SameFilePath(*record->previousInstallDir, dir));
}

std::string DriveProblem(const std::string& dir) {
  switch (DriveOf(dir)) {
    case DriveKind::kMissing:
      return dir + " is on a drive that does not exist";
    case DriveKind::kNetwork:
      return dir + " is on a network drive; give a folder on a drive of this computer";
    case DriveKind::kLocal:
      break;
  }
  return "";
}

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
    for (std::string parent(ParentWindowsPath(dir)); !parent.empty(); parent = std::string(ParentWindowsPath(parent))) {
      const EntryKind kind = InspectPath(parent);
      if (kind == EntryKind::kMissing) continue;
      if (kind != EntryKind::kDirectory) {
        return parent + " " + std::string(FolderRefusal(JudgeFolder({kind, std::nullopt}, userSid)));
      }
      existing = parent;
      break;
    }
    if (existing.empty()) return "";
  }
  if (const DWORD error = ProbeWritable(existing); error != ERROR_SUCCESS) {
    return (existing == dir ? dir : dir + " cannot be created: " + existing) + " cannot be written by this account" +
           WindowsErrorSuffix(error);
  }
  return "";
}

Result<void, InstallError> RemoveRegistrationsOf(RunContext& run, const std::vector<InstallLayout>& layouts,
                                                 const std::vector<Browser>& keep) {
  for (const BrowserInfo& info : kBrowsers) {
    if (std::find(keep.begin(), keep.end(), info.browser) != keep.end()) continue;
    ASSIGN_OR_RETURN(const std::optional<std::string> value, ReadRegistration(run.env.registryRoot, info.browser));
    if (!value) continue;
    const bool ours = std::any_of(layouts.begin(), layouts.end(),
                                  [&](const InstallLayout& layout) { return NamesManifest(value, layout); });
    if (ours) {
      RETURN_IF_ERROR(DeleteRegistration(run.env.registryRoot, info.browser));
      run.out.Say("Removed the registration for " + std::string(info.displayName));
    } else {
      run.out.Say("Left the registration for " + std::string(info.displayName) + " alone: it names " +
                  (value->empty() ? std::string("no manifest path") : *value));
    }
  }
  return {};
}

Result<void, InstallError> RemoveInstallationFiles(RunContext& run, const InstallLayout& layout) {
  const EntryKind folderKind = InspectPath(layout.installDir);
  if (folderKind == EntryKind::kMissing) return {};
  if (folderKind != EntryKind::kDirectory) {
    run.out.Say("Left " + layout.installDir + ": it is not a plain folder");
    return {};
  }
  SweepLeftovers(layout.installDir);

  std::optional<InstallError> inUse;
  for (const InstalledFile& file : InstalledFiles(layout)) {
    const EntryKind kind = InspectPath(*file.path);
    if (kind == EntryKind::kMissing) continue;
    if (kind != EntryKind::kFile || !file.isOurs(*file.path)) {
      run.out.Say("Left " + *file.path + ": it is not this host's");
      continue;
    }
    if (file.path == &layout.installerExe && SameFilePath(run.env.programPath, layout.installerExe)) {
      // The running installer cannot delete itself; it moves out of the folder and goes once it has ended.
      std::optional<std::string> aside;
      if (run.env.tempDir) aside = MoveAside(layout.installerExe, *run.env.tempDir);
      const bool outside = aside.has_value();
      if (!aside) aside = MoveAside(layout.installerExe, layout.installDir);
      if (!aside) {
        run.out.Say("Left " + layout.installerExe + ": it is running");
        continue;
      }
      (void)ScheduleRemoval(*aside, outside ? std::string() : layout.installDir);
      run.out.Say("Removed " + layout.installerExe + " (the running copy goes once it ends)");
      continue;
    }
    auto removed = RemoveFile(*file.path);
    if (!removed.ok()) {
      if (!inUse) inUse = std::move(removed).error();
      continue;
    }
    if (removed.value() == Removal::kRemoved) run.out.Say("Removed " + *file.path);
  }
  if (RemoveFolderIfEmpty(layout.installDir)) {
    run.out.Say("Removed " + layout.installDir);
  } else if (HoldsOnlyLeftovers(layout.installDir)) {
    run.out.Say("Left " + layout.installDir +
                ": a program that is still running uses an old copy there;"
                " run uninstall again after closing the browser to remove it");
  } else if (!inUse) {
    run.out.Say("Left " + layout.installDir + ": it holds other files");
  }
  if (inUse) return *inUse;
  return {};
}

}  // namespace ostrel

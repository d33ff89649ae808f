/*
 * Reads, writes and removes the installation record, and decides which programs, configurations
 * and manifests on disk belong to this product. The ownership tests build on a check of kind and
 * content; the removals sweep temporary files first, apply the test and then delete. A foreign
 * file is reported and left, which is not a failure, while an error in deleting one of ours stops
 * the run. Installing uses the same tests to refuse overwriting a stranger's file, so a change to
 * one affects both directions.
 */
#include "internal/installer/linux/installation_linux.h"

#include <algorithm>

#include "internal/installer/command.h"
#include "internal/installer/file_texts.h"
#include "internal/installer/linux/files_linux.h"
#include "internal/installer/ownership.h"
#include "internal/nativehost/platform.h"

namespace ostrel {
namespace {

// The kind is checked first, so links and folders are turned away before anything is read. A file
// that cannot be read counts as not ours, which means it is kept.
template <class Judge>
bool contentIsOurs(const std::string& path, std::size_t limit, Judge judge) {
  if (InspectEntry(path) != EntryKind::kFile) return false;
  auto bytes = ReadRegularFile(path, limit);
  return bytes.ok() && judge(std::span<const uint8_t>(bytes.value()));
}

// A final newline adds no empty line: "a\nb\n" gives a and b. An empty line in the middle is kept
// and passed to the parser.
std::vector<std::string> recordLinesOf(std::span<const uint8_t> bytes) {
  std::vector<std::string> lines;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    // Without the npos case a last line lacking its newline would loop forever, because npos + 1
    // wraps to 0 and the same text would be taken again.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

}  // namespace

InstallResult<std::optional<InstallationRecord>> ReadLinuxRecord(const LinuxLayout& layout) {
  const EntryKind kind = InspectEntry(layout.recordFile);
  // No record is a success with an empty value, the normal state before the first install. Callers
  // must tell it apart from the failures below.
  if (kind == EntryKind::kMissing) return std::optional<InstallationRecord>();
  if (kind != EntryKind::kFile) return InstallError::Failure(layout.recordFile + " is not a plain file");
  ASSIGN_OR_RETURN(const std::vector<uint8_t> bytes, ReadRegularFile(layout.recordFile, kMaxSmallFileBytes));
  const std::vector<std::string> lines = recordLinesOf(bytes);
  std::optional<InstallationRecord> record = ParseRecordLines(lines, RecordPlatform::kLinux);
  // Damage is an error and not "no record"; otherwise an install would start afresh and forget the
  // folders and manifests named there.
  if (!record) {
    return InstallError::Failure("the installation record " + layout.recordFile +
                                 " is damaged; move it away to start afresh");
  }
  return record;
}

Result<void, InstallError> WriteLinuxRecord(const LinuxLayout& layout, const InstallationRecord& record) {
  RETURN_IF_ERROR(CreateFolders(layout.stateDir));
  std::string text;
  // Ends each line with a newline, the form that recordLinesOf splits again.
  for (const std::string& line : RecordLines(record, RecordPlatform::kLinux)) text += line + "\n";
  return WriteFileAtomically(layout.recordFile, text, kDataMode);
}

// Only a failure to remove the record itself is returned; the clearing up after it is best effort.
// Also called when there is no record, to take away the lock file and the folder.
Result<void, InstallError> RemoveLinuxRecord(const LinuxLayout& layout) {
  ASSIGN_OR_RETURN(const bool removed, RemoveEntry(layout.recordFile));
  (void)removed;
  const std::string_view names[] = {kRecordFileName};
  // Has to come before the folder is removed, since a leftover temporary file would keep it from
  // being empty.
  SweepTemporaries(layout.stateDir, names);
  // The lock goes last; a run waiting on it opens the file again (TakeRunLock).
  if (InspectEntry(layout.lockFile) == EntryKind::kFile) (void)RemoveEntry(layout.lockFile);
  (void)RemoveFolderIfEmpty(layout.stateDir);
  return {};
}

bool HostIsOurs(const std::string& path) { return contentIsOurs(path, kMaxLinuxProgramBytes, HasHostVersionLine); }

bool InstallerIsOurs(const std::string& path) {
  return contentIsOurs(path, kMaxLinuxProgramBytes,
                       [](std::span<const uint8_t> bytes) { return HasUsageLine(bytes, LinuxUsageText()); });
}

bool ConfigIsOurs(const std::string& path) { return InspectEntry(path) == EntryKind::kFile && LoadConfig(path).ok(); }

InstallResult<HostManifest> ParseEitherManifest(std::span<const uint8_t> bytes) {
  auto chromium = ParseHostManifest(bytes);
  if (chromium.ok()) return chromium;
  auto firefox = ParseFirefoxManifest(bytes);
  return firefox.ok() ? firefox : chromium;
}

// Stricter than IsHostManifest: the manifest must also name one of `hosts`, compared as exact
// text. One that points to a copy of the host elsewhere is therefore not removed.
bool ManifestIsOurs(const std::string& path, const std::vector<std::string>& hosts) {
  return contentIsOurs(path, kMaxSmallFileBytes, [&](std::span<const uint8_t> bytes) {
    auto manifest = ParseEitherManifest(bytes);
    return manifest.ok() && std::find(hosts.begin(), hosts.end(), manifest.value().path) != hosts.end();
  });
}

bool IsHostManifest(const std::string& path) {
  return contentIsOurs(path, kMaxSmallFileBytes,
                       [](std::span<const uint8_t> bytes) { return ParseEitherManifest(bytes).ok(); });
}

Result<void, InstallError> RemoveManifestIfOurs(LinuxRun& run, const std::string& path,
                                                const std::vector<std::string>& hosts) {
  const std::string folder = ParentPosixPath(path);
  const std::string_view names[] = {kJoinedText<kHostName, kJsonExtension>};
  // Runs even if the manifest is missing, because a killed run may have left nothing but its
  // temporary file.
  SweepTemporaries(folder, names);
  const EntryKind kind = InspectEntry(path);
  if (kind == EntryKind::kMissing) return {};
  if (!ManifestIsOurs(path, hosts)) {
    run.out.Say("Left " + path + ": it is not this installation's");
    return {};
  }
  ASSIGN_OR_RETURN(const bool removed, RemoveEntry(path));
  if (removed) run.out.Say("Removed " + path);
  return {};
}

Result<void, InstallError> RemoveDataFiles(LinuxRun& run, const std::string& dataDir) {
  const EntryKind folderKind = InspectEntry(dataDir);
  // A folder already gone is a success, so a removal that was cut short can be repeated.
  if (folderKind == EntryKind::kMissing) return {};
  if (folderKind != EntryKind::kDirectory) {
    run.out.Say("Left " + dataDir + ": it is not a plain folder");
    return {};
  }
  SweepTemporaries(dataDir, kDataFileNames);
  const ProgramFiles files = ProgramFilesIn(dataDir);
  // Holds pointers into `files`, which must stay alive and unchanged through the loop.
  const std::pair<const std::string*, bool (*)(const std::string&)> checks[] = {
      {&files.configFile, ConfigIsOurs}, {&files.hostExe, HostIsOurs}, {&files.installerExe, InstallerIsOurs}};
  for (const auto& [path, isOurs] : checks) {
    if (InspectEntry(*path) == EntryKind::kMissing) continue;
    if (!isOurs(*path)) {
      run.out.Say("Left " + *path + ": it is not this host's");
      // A foreign file does not stop the others from being removed. It keeps the folder in place,
      // though, and the last message then says so.
      continue;
    }
    // A running copy (this installer, or a host a browser started) keeps
    // its file until it ends; the name goes now.
    ASSIGN_OR_RETURN(const bool removed, RemoveEntry(*path));
    if (removed) run.out.Say("Removed " + *path);
  }
  if (RemoveFolderIfEmpty(dataDir)) {
    run.out.Say("Removed " + dataDir);
  } else {
    run.out.Say("Left " + dataDir + ": it holds other files");
  }
  return {};
}

}  // namespace ostrel

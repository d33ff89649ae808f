// install on Linux; the order of its steps is in commands_linux.h.
#include <algorithm>

#include "internal/installer/file_texts.h"
#include "internal/installer/linux/commands_linux.h"
#include "internal/installer/linux/files_linux.h"
#include "internal/nativehost/config.h"
#include "internal/nativehost/platform.h"

namespace ostrel {
namespace {

// Zero takes the plural form, so an install for Firefox alone reports "0 extensions, 1 Firefox
// add-on".
std::string_view plural(std::size_t n, std::string_view one, std::string_view many) { return n == 1 ? one : many; }

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The two programs beside the running installer, checked to be this product's.
struct Package {
  // Kept next to the bytes so that placeProgram can tell when the package and the installation are
  // the same place.
  std::string sourceHost;
  std::vector<uint8_t> hostProgram;
  std::vector<uint8_t> installerProgram;
};

// Reads both programs whole during the checks, so that the later steps work from memory and no
// longer depend on the package folder once files are being replaced and removed.
InstallResult<Package> readPackage(const LinuxRun& run) {
  Package package{JoinPosixPath(ParentPosixPath(run.installerSource), kLinuxHostName), {}, {}};
  if (InspectEntry(package.sourceHost) != EntryKind::kFile) {
    return InstallError::Failure(
        std::string(kLinuxHostName) + " is missing beside " + std::string(kLinuxInstallerName) +
        " (or is not a plain file): unpack the whole package and run the installer from there");
  }
  ASSIGN_OR_RETURN(package.hostProgram, ReadRegularFile(package.sourceHost, kMaxLinuxProgramBytes));
  // HostIsOurs puts the installed copy to this same test. A host without the line would be copied
  // once and then refused by the next install as a foreign file.
  if (!HasHostVersionLine(package.hostProgram)) {
    return InstallError::Failure(package.sourceHost + " is not this product's host: unpack the whole package again");
  }
  ASSIGN_OR_RETURN(package.installerProgram, ReadRegularFile(run.installerSource, kMaxLinuxProgramBytes));
  return package;
}

// One manifest to write: the file, and for whom.
struct ManifestTarget {
  std::string file;
  std::string forWhom;
  // Selects the manifest text in step 3: the add-on IDs go into one text, the extension origins
  // into the other.
  bool firefox = false;  // Firefox's manifest, of the add-on IDs
};

// The Chromium browsers' manifests when extension IDs are given, then
// Firefox's when add-on IDs are (command.h).
std::vector<ManifestTarget> manifestTargets(const LinuxRun& run, const InstallCommand& command) {
  // A user data folder replaces the browser list: it gives one target, and a named browser then
  // serves for the wording alone. Without it, origins give one target per browser. With neither,
  // the Chromium part stays empty.
  std::vector<ManifestTarget> targets;
  if (command.userDataDir) {
    const std::string browser = command.browsers.empty() ? "a browser"
                                                         : std::string(InfoFor(command.browsers.front()).displayName);
    targets.push_back({ManifestIn(UserDataManifestFolder(*command.userDataDir)),
                       browser + " started with --user-data-dir=" + *command.userDataDir});
  } else if (!command.origins.empty()) {
    std::vector<Browser> browsers = command.browsers;
    // No browser was named, so the defaults apply: Chrome and Chromium in any case, the others
    // when their folder exists under configHome. The lambda asks for a real directory, so a plain
    // file of that name does not count.
    if (browsers.empty()) {
      browsers =
          DefaultLinuxBrowsers([](const std::string& folder) { return InspectEntry(folder) == EntryKind::kDirectory; },
                               run.layout.configHome);
    }
    for (const Browser browser : browsers) {
      targets.push_back({ManifestIn(BrowserManifestFolder(run.layout.configHome, browser)),
                         std::string(InfoFor(browser).displayName)});
    }
  }
  // Independent of the branches above, so one command can register with Chromium browsers and
  // Firefox together.
  if (!command.addonIds.empty()) targets.push_back({run.layout.firefoxManifest, "Firefox", true});
  return targets;
}

InstallError refusedFile(const std::string& path, std::string_view what) {
  return InstallError::Failure(path + " " + std::string(what) + " and would be overwritten; move it away first");
}

// Everything that could stop the install, before anything changes.
Result<void, InstallError> checkBeforehand(const LinuxRun& run, const std::vector<ManifestTarget>& targets) {
  // The folders that will be written to: data, state and the parent of each manifest. Some may not
  // exist yet; CreateFolders makes them later.
  std::vector<std::string> folders = {run.layout.dataDir, run.layout.stateDir};
  for (const ManifestTarget& target : targets) folders.push_back(ParentPosixPath(target.file));
  for (const std::string& folder : folders) {
    // FolderProblem answers with the text of the problem, and an empty string means there is none.
    const std::string problem = FolderProblem(folder, run.uid);
    if (!problem.empty()) return InstallError::Failure(problem);
  }
  const std::pair<std::string, bool (*)(const std::string&)> dataFiles[] = {{run.layout.hostExe, HostIsOurs},
                                                                            {run.layout.installerExe, InstallerIsOurs},
                                                                            {run.layout.configFile, ConfigIsOurs}};
  for (const auto& [path, isOurs] : dataFiles) {
    // A missing file is fine, since there is nothing to lose. Whatever else has the name must pass
    // its test, and as the tests accept plain files alone, a folder or a link there stops the
    // install too.
    if (InspectEntry(path) != EntryKind::kMissing && !isOurs(path)) return refusedFile(path, "is not this host's");
  }
  for (const ManifestTarget& target : targets) {
    // Looser than ManifestIsOurs on purpose of replacement: a manifest of this host that names a
    // program elsewhere may be overwritten, and writeManifest then reports the path it named.
    if (InspectEntry(target.file) != EntryKind::kMissing && !IsHostManifest(target.file)) {
      return refusedFile(target.file, "is not a host manifest");
    }
  }
  return {};
}

// Parses the finished text in memory with the host's parser, so that values the host would reject
// stop the run before a file has changed.
InstallResult<std::string> checkedConfigText(const InstallCommand& command, const std::string& storageDir) {
  std::string text = ConfigText(command.origins, storageDir, command.addonIds);
  if (auto checked = ParseConfig(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                                 IsValidStorageDir);
      !checked.ok()) {
    return InstallError::Failure("the configuration would not pass the host's checks: " + checked.error().Message());
  }
  return text;
}

// The limit grows with the expected size, because programs can be larger than kMaxSmallFileBytes.
// The four-iterator std::equal compares lengths as well, so a file that merely starts with the
// right bytes does not match.
bool readsBack(const std::string& path, std::span<const uint8_t> bytes) {
  auto back = ReadRegularFile(path, std::max(bytes.size(), kMaxSmallFileBytes));
  return back.ok() && std::equal(back.value().begin(), back.value().end(), bytes.begin(), bytes.end());
}

Result<void, InstallError> placeProgram(LinuxRun& run, std::span<const uint8_t> program, const std::string& source,
                                        const std::string& target) {
  // Holds for both programs when the installer is started from the data folder, as the host is
  // looked up beside it. Should two different spellings lead to the same file, the bytes already
  // in memory are simply written again.
  if (source == target) {
    run.out.Say("Kept " + target + ": the installer runs from the installation");
    return {};
  }
  // A host a browser is running keeps its old file; new starts use the new one.
  RETURN_IF_ERROR(WriteFileAtomically(target, program, kProgramMode));
  if (!readsBack(target, program)) return InstallError::Failure(target + " reads back differently");
  run.out.Say("Copied " + target);
  return {};
}

Result<void, InstallError> writeConfig(LinuxRun& run, const InstallCommand& command, const std::string& storageDir,
                                       const std::string& text) {
  const std::string& path = run.layout.configFile;
  RETURN_IF_ERROR(WriteFileAtomically(path, text, kDataMode));
  // Loads the file from disk through the host's loader and compares values rather than text. This
  // has to succeed before the manifests are written, because they are what leads a browser to this
  // host.
  auto loaded = LoadConfig(path);
  // The ok() test comes first, since value() may be read only after a successful load.
  if (!loaded.ok() || loaded.value().AllowedOrigins != command.origins ||
      loaded.value().AllowedExtensions != command.addonIds || loaded.value().StorageDir != storageDir) {
    return InstallError::Failure("the host reads another configuration from the config.json just written (" +
                                 (loaded.ok() ? std::string("other values") : loaded.error().Message()) +
                                 "); no manifest was written");
  }
  const std::string addons = command.addonIds.empty()
                                 ? std::string()
                                 : ", " + std::to_string(command.addonIds.size()) + " Firefox " +
                                       std::string(plural(command.addonIds.size(), "add-on", "add-ons"));
  run.out.Say("Wrote " + path + ": " + std::to_string(command.origins.size()) + " " +
              std::string(plural(command.origins.size(), "extension", "extensions")) + addons + ", storage_dir " +
              storageDir);
  return {};
}

Result<void, InstallError> writeManifest(LinuxRun& run, const ManifestTarget& target, const std::string& text) {
  const std::string folder = ParentPosixPath(target.file);
  RETURN_IF_ERROR(CreateFolders(folder));
  const std::string_view names[] = {kJoinedText<kHostName, kJsonExtension>};
  // Clears what killed runs left under temporary names for this manifest, before a new temporary
  // file is made.
  SweepTemporaries(folder, names);
  // Has to be read before the write below, which replaces the old path.
  std::optional<std::string> before;
  if (InspectEntry(target.file) == EntryKind::kFile) {
    auto bytes = ReadRegularFile(target.file, kMaxSmallFileBytes);
    // A read error is turned into a failed parse, so an unreadable old manifest just leaves
    // `before` empty and does not stop the install.
    auto parsed = bytes.ok() ? ParseEitherManifest(bytes.value()) : InstallResult<HostManifest>(bytes.error());
    // Set only when the path differs, so repeating an install in the same place prints no "it
    // named" line.
    if (parsed.ok() && parsed.value().path != run.layout.hostExe) before = parsed.value().path;
  }
  RETURN_IF_ERROR(WriteFileAtomically(target.file, text, kDataMode));
  if (!readsBack(target.file, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()))) {
    return InstallError::Failure("the manifest " + target.file + " reads back differently");
  }
  run.out.Say("Wrote " + target.file + " (" + target.forWhom + ")");
  if (before) run.out.Say("  (it named " + *before + " before)");
  return {};
}

}  // namespace

// Widens the record before the first new file and narrows it after the last removal. A run that
// stops between the two leaves a record that still names the old and the new places, and the next
// install starts from that.
Result<void, InstallError> InstallLinuxHost(LinuxRun& run, const InstallCommand& command,
                                            const std::optional<InstallationRecord>& record) {
  const LinuxLayout& layout = run.layout;
  // The command wins, then the recorded folder, then the default. An install repeated without the
  // option therefore keeps the folder chosen earlier and the host goes on finding its saved
  // records.
  const std::string storageDir = command.storageDir ? *command.storageDir
                                 : record           ? record->storageDir
                                                    : layout.defaultStorageDir;
  // The layout leaves this path empty when $HOME is unusable, which is no error until add-on IDs
  // are given. Checked before manifestTargets, which would otherwise add a target with an empty
  // file name.
  if (!command.addonIds.empty() && layout.firefoxManifest.empty()) {
    return InstallError::Failure(
        "$HOME is not set to a full path: Firefox reads its manifest from $HOME/.mozilla/native-messaging-hosts");
  }
  const std::vector<ManifestTarget> targets = manifestTargets(run, command);
  std::vector<std::string> targetFiles;
  for (const ManifestTarget& target : targets) targetFiles.push_back(target.file);

  // 1. Checks.
  ASSIGN_OR_RETURN(const Package package, readPackage(run));
  RETURN_IF_ERROR(checkBeforehand(run, targets));
  ASSIGN_OR_RETURN(const std::string configText, checkedConfigText(command, storageDir));
  const std::string manifestText = ManifestText(layout.hostExe, command.origins);
  const std::string firefoxText = FirefoxManifestText(layout.hostExe, command.addonIds);

  // 2. The record: an earlier replacement cut short is finished first; then
  // everything this run may leave behind is named before it is made.
  std::optional<std::string> previous;
  // Set when the data folder has moved. If the record says /a/p and the layout now says /b/p,
  // `previous` is /a/p and is removed in step 4, after its replacement is in place.
  if (record && record->installDir && *record->installDir != layout.dataDir) previous = record->installDir;
  // The record has room for one previous folder, so an older one goes now. Say a move from A to B
  // was cut short: installing to C removes A here and makes B `previous`; repeating the install to
  // B removes A here and leaves `previous` empty; going back to A skips this, as A is the target
  // again.
  if (record && record->previousInstallDir && *record->previousInstallDir != layout.dataDir &&
      record->previousInstallDir != previous) {
    RETURN_IF_ERROR(RemoveDataFiles(run, *record->previousInstallDir));
  }
  // The program paths by which step 4 recognizes a manifest as this installation's: the new one
  // and those of both recorded folders. Without the old paths, manifests from before a move would
  // be left behind.
  std::vector<std::string> hosts = {layout.hostExe};
  std::vector<std::string> recorded;
  if (record) {
    for (const std::optional<std::string>& dir : {record->installDir, record->previousInstallDir}) {
      if (dir) hosts.push_back(ProgramFilesIn(*dir).hostExe);
    }
    recorded = record->manifests;
  }
  // The union of old and new manifests without duplicates: recorded {a, b} and targets {b, c} give
  // {a, b, c}. If this run stops halfway, the next one still knows about all three.
  std::vector<std::string> named = recorded;
  for (const std::string& file : targetFiles) {
    if (!contains(named, file)) named.push_back(file);
  }
  RETURN_IF_ERROR(WriteLinuxRecord(layout, {layout.dataDir, storageDir, {}, previous, named}));

  // 3. Programs, config.json, manifests.
  RETURN_IF_ERROR(CreateFolders(layout.dataDir));
  SweepTemporaries(layout.dataDir, kDataFileNames);
  // The programs and config.json come before the manifests, so a manifest written here names a
  // host that is already complete.
  RETURN_IF_ERROR(placeProgram(run, package.hostProgram, package.sourceHost, layout.hostExe));
  RETURN_IF_ERROR(placeProgram(run, package.installerProgram, run.installerSource, layout.installerExe));
  RETURN_IF_ERROR(writeConfig(run, command, storageDir, configText));
  for (const ManifestTarget& target : targets) {
    RETURN_IF_ERROR(writeManifest(run, target, target.firefox ? firefoxText : manifestText));
  }

  // 4. What this installation no longer uses.
  for (const std::string& file : recorded) {
    // Manifests of the last install that this command does not ask for. Installing first with
    // extension and add-on IDs and then with extension IDs alone removes the Firefox manifest
    // here.
    if (!contains(targetFiles, file)) RETURN_IF_ERROR(RemoveManifestIfOurs(run, file, hosts));
  }
  // Comes after the manifests, which by now name the new program, so the old one is not taken from
  // under a manifest just written.
  if (previous) {
    RETURN_IF_ERROR(RemoveDataFiles(run, *previous));
    run.out.Say("Removed the earlier installation in " + *previous);
  }

  // 5. The record, exactly as installed.
  RETURN_IF_ERROR(WriteLinuxRecord(layout, {layout.dataDir, storageDir, {}, std::nullopt, targetFiles}));
  run.out.Say("Recorded the installation in " + layout.recordFile);
  // Saved records are not moved when storage_dir changes. The message says where they remain and
  // how to clear them.
  if (record && record->storageDir != storageDir) {
    run.out.Say("The records saved before stay in the Secret Service under storage_dir " + record->storageDir +
                "; the host now uses storage_dir " + storageDir +
                " (secret-tool clear application com.ostrel.native_host storage_dir " + record->storageDir +
                " removes the old ones)");
  }
  run.out.Say("Installed for the current user");
  return {};
}

}  // namespace ostrel

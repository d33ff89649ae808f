// status on Linux: each part of the installation, and the host started as
// Chromium starts it and as Firefox does; every problem named.
#include <sys/stat.h>

#include <algorithm>

#include "internal/installer/file_texts.h"
#include "internal/installer/install_output.h"
#include "internal/installer/linux/commands_linux.h"
#include "internal/installer/linux/files_linux.h"
#include "internal/installer/linux/host_process_linux.h"
#include "internal/nativehost/linux/store_linux.h"
#include "internal/nativehost/platform.h"

namespace ostrel {
namespace {

// lstat does not follow a link, so the mode read is that of the entry itself. Only the owner's
// execute bit counts, and a path that cannot be inspected counts as not executable.
bool isExecutableByUser(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
}

// The tests go from the plainest fault to the finest, so a program gives exactly one finding:
// missing, then foreign, then not runnable. `isOurs` is the test for that one program, HostIsOurs
// or InstallerIsOurs.
void reportProgram(Findings& found, std::string_view what, const std::string& path,
                   bool (*isOurs)(const std::string&)) {
  const EntryKind kind = InspectEntry(path);
  if (kind == EntryKind::kMissing) {
    found.Problem(std::string(what) + " is missing: " + path);
  } else if (!isOurs(path)) {
    found.Problem(std::string(what) + " is not this product's: " + path);
  } else if (!isExecutableByUser(path)) {
    found.Problem(std::string(what) + " cannot be run: " + path);
  } else {
    found.Fine(std::string(what) + ": " + path);
  }
}

// Returns the config only when it loads. std::nullopt makes reportManifests skip the comparison of
// allow lists and makes LinuxHostStatus leave the host unstarted.
std::optional<HostConfig> reportConfig(Findings& found, const LinuxLayout& layout, const InstallationRecord& record) {
  if (InspectEntry(layout.configFile) != EntryKind::kFile) {
    found.Problem("config.json is missing or not a plain file: " + layout.configFile);
    return std::nullopt;
  }
  auto config = LoadConfig(layout.configFile);
  if (!config.ok()) {
    found.Problem("config.json: " + config.error().Message());
    return std::nullopt;
  }
  found.Fine("Config: " + layout.configFile + " passes the host's checks");
  for (const std::string& origin : config.value().AllowedOrigins) found.Fine("  allows " + origin);
  for (const std::string& addon : config.value().AllowedExtensions) found.Fine("  allows Firefox add-on " + addon);
  found.Fine("  storage_dir " + config.value().StorageDir);
  // UninstallLinuxHost takes the record's storage_dir before that of config.json, so when the two
  // differ, --remove-records would not reach items kept under the name in config.json. The config
  // is still returned, so the later checks go on.
  if (config.value().StorageDir != record.storageDir) {
    found.Problem("config.json names storage_dir " + config.value().StorageDir + ", the installation record " +
                  record.storageDir);
  }
  return std::move(config).value();
}

// Each recorded manifest (Firefox's by its file, read with its own members);
// the path of the host they name, when all agree on this installation's host.
std::optional<std::string> reportManifests(Findings& found, const LinuxLayout& layout, const InstallationRecord& record,
                                           const std::optional<HostConfig>& config) {
  if (record.manifests.empty()) found.Problem("the installation record names no manifest");
  // Stays true only while each manifest can be read and names this installation's host. Allow
  // lists that differ are a problem to report but do not clear it, so the host can still be
  // started.
  bool allOurs = !record.manifests.empty();
  bool chromiumManifest = false;
  bool firefoxManifest = false;
  for (const std::string& file : record.manifests) {
    // The kind is decided by comparing path text, so the record must spell the Firefox file as the
    // layout does. It is noted before the file is inspected: a recorded manifest that has gone
    // missing is reported once here, and not again by the two checks after the loop.
    const bool forFirefox = file == layout.firefoxManifest;
    (forFirefox ? firefoxManifest : chromiumManifest) = true;
    const EntryKind kind = InspectEntry(file);
    if (kind != EntryKind::kFile) {
      found.Problem((kind == EntryKind::kMissing ? "the manifest is missing: " : "the manifest is not a plain file: ") +
                    file);
      allOurs = false;
      continue;
    }
    auto bytes = ReadRegularFile(file, kMaxSmallFileBytes);
    // A read error is put into the same result type as a parse error, so the one branch below
    // reports both.
    auto parsed = !bytes.ok()  ? InstallResult<HostManifest>(bytes.error())
                  : forFirefox ? ParseFirefoxManifest(bytes.value())
                               : ParseHostManifest(bytes.value());
    if (!parsed.ok()) {
      found.Problem(parsed.error().message + ": " + file);
      allOurs = false;
    } else if (parsed.value().path != layout.hostExe) {
      // The usual cause of a "different" manifest is its path, so that is tested before the allow
      // lists. Without a loaded config the lists are not compared, and a manifest with the right
      // path is then reported as fine.
      found.Problem("the manifest " + file + " names " + parsed.value().path + ", not " + layout.hostExe);
      allOurs = false;
    } else if (config && !forFirefox && parsed.value().allowedOrigins != config->AllowedOrigins) {
      found.Problem("the manifest " + file + " and config.json allow different extensions");
    } else if (config && forFirefox && parsed.value().allowedExtensions != config->AllowedExtensions) {
      found.Problem("the Firefox manifest " + file + " and config.json allow different add-ons");
    } else {
      found.Fine((forFirefox ? "Firefox manifest: " : "Manifest: ") + file);
    }
  }
  // The loop sees only recorded files, so a kind of browser with no manifest at all has to be
  // found here. With one add-on in config.json and only a Chromium manifest in the record, this
  // check passes and the next one reports the problem.
  if (config && !config->AllowedOrigins.empty() && !chromiumManifest) {
    found.Problem("config.json allows extensions, but the installation record names no Chromium browser's manifest");
  }
  if (config && !config->AllowedExtensions.empty() && !firefoxManifest) {
    found.Problem("config.json allows Firefox add-ons, but the installation record names no Firefox manifest");
  }
  if (!allOurs) return std::nullopt;
  return layout.hostExe;
}

// Opens the store with the host's own code and a config that holds nothing but the storage_dir, so
// it works even when config.json does not load.
void reportSecretService(Findings& found, const std::string& storageDir) {
  auto store = OpenSecretServiceStore(HostConfig{{}, storageDir});
  if (!store.ok()) {
    found.Problem("the Secret Service: " + store.error().Message());
    return;
  }
  // The answer is kept and looked at only after Close, so the store is closed whether or not the
  // collection is unlocked.
  auto unlocked = store.value()->CheckUnlocked();
  (void)store.value()->Close();
  if (!unlocked.ok()) {
    found.Problem("the Secret Service: " + unlocked.error().Message() +
                  " The host cannot read or save records until it is unlocked (log in again, or unlock it"
                  " in the desktop's password manager)");
    return;
  }
  found.Fine("Secret Service: reachable, default collection unlocked");
}

// Looks in the data folder and in the folder of each recorded manifest. What it finds is given as
// one note rather than as problems, and nothing is deleted.
void reportLeftovers(Findings& found, const LinuxLayout& layout, const InstallationRecord& record) {
  std::vector<std::string> leftovers;
  for (const std::string& name : TemporaryLeftovers(layout.dataDir, kDataFileNames)) {
    leftovers.push_back(JoinPosixPath(layout.dataDir, name));
  }
  // A list with one name, the form TemporaryLeftovers takes. A browser's folder can also hold
  // other programs' manifests, so the search there is tied to this product's file name.
  const std::string_view manifestName[] = {kJoinedText<kHostName, kJsonExtension>};
  for (const std::string& file : record.manifests) {
    const std::string folder = ParentPosixPath(file);
    for (const std::string& name : TemporaryLeftovers(folder, manifestName)) {
      leftovers.push_back(JoinPosixPath(folder, name));
    }
  }
  if (!leftovers.empty()) found.Note("leftovers of interrupted installer runs: " + JoinedNames(leftovers));
}

}  // namespace

// The parts are checked only when the record names the very data folder the layout gives, because
// the paths checked come from the layout. The three other cases each end in one problem. Problems
// found are not an error of the call: the result then holds false.
InstallResult<bool> LinuxHostStatus(LinuxRun& run, const std::optional<InstallationRecord>& record) {
  const LinuxLayout& layout = run.layout;
  Findings found(run.out);
  if (!record) {
    found.Problem("not installed: no installation record at " + layout.recordFile);
  } else if (!record->installDir) {
    // UninstallLinuxHost leaves such a record when it keeps the stored records: a storage_dir, but
    // no install folder and no manifests.
    found.Problem(
        "not installed; the records of an earlier installation stay in the Secret Service under storage_dir " +
        record->storageDir + " (uninstall --remove-records removes them)");
  } else if (*record->installDir != layout.dataDir) {
    // If the record names /home/me/.local/share/ostrel and $XDG_DATA_HOME is now /data, the layout
    // gives /data/ostrel. Checking there would report a working installation's files as missing,
    // so the check stops at this one problem.
    found.Problem("the installation record names " + *record->installDir + ", not " + layout.dataDir +
                  ": $XDG_DATA_HOME has changed since; run install again");
  } else {
    found.Fine("Installation record: " + layout.recordFile);
    if (record->previousInstallDir) {
      found.Problem("the earlier installation in " + *record->previousInstallDir +
                    " was not fully removed: run install again");
    }
    reportProgram(found, "Host", layout.hostExe, HostIsOurs);
    reportProgram(found, "Installer", layout.installerExe, InstallerIsOurs);
    const std::optional<HostConfig> config = reportConfig(found, layout, *record);
    const std::optional<std::string> host = reportManifests(found, layout, *record, config);
    // reportManifests only shows that the manifests name this path, and reportProgram returns
    // nothing, so the file's ownership is tested again here before it is run.
    if (host && config && HostIsOurs(*host)) {
      if (!config->AllowedOrigins.empty()) {
        // Only the first allowed origin is tried. The list must not be empty when front() is
        // called, which the test above ensures.
        if (auto started = StartLikeChromium(*host, config->AllowedOrigins.front()); started.ok()) {
          found.Fine("Started as Chromium starts it (" + *host + " " + config->AllowedOrigins.front() +
                     "): it answers");
        } else {
          found.Problem(started.error().message);
        }
      }
      // Firefox names its manifest and then the add-on.
      if (!config->AllowedExtensions.empty()) {
        const std::string& addon = config->AllowedExtensions.front();
        if (auto started = StartLikeFirefox(*host, layout.firefoxManifest, addon); started.ok()) {
          found.Fine("Started as Firefox starts it (" + *host + " " + layout.firefoxManifest + " " + addon +
                     "): it answers");
        } else {
          found.Problem(started.error().message);
        }
      }
    } else {
      found.Problem("the host was not started: the problems above come first");
    }
    // Uses the record's storage_dir and runs even when the host was not started, so one run of
    // status shows the problems of both.
    reportSecretService(found, record->storageDir);
    reportLeftovers(found, layout, *record);
  }
  run.out.Say(found.Complete() ? "Installation complete" : "Installation incomplete");
  return found.Complete();
}

}  // namespace ostrel

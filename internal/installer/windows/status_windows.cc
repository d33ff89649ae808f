/*
 * Walks through the parts of one installation in a fixed order and writes a line about each, so
 * that one run can name several problems at once. Status works out first whether the installation
 * record speaks for this folder and loads config.json once; both results then steer the later
 * checks. The helpers share one Findings object and hand back only what a later step needs: the
 * registered browsers, the parsed manifest, or whether the host may be started. The host is
 * started only after the install folder, the manifest, the executable and config.json have passed.
 * A registry read that fails through ASSIGN_OR_RETURN or RETURN_IF_ERROR ends the run early,
 * without the closing line.
 */
#include "internal/installer/windows/status_windows.h"
#include "internal/installer/install_output.h"

#include <algorithm>

#include "internal/installer/advice.h"
#include "internal/installer/browser_policy.h"
#include "internal/installer/console_text.h"
#include "internal/installer/file_texts.h"
#include "internal/installer/paths.h"
#include "internal/installer/settings_entry.h"
#include "internal/installer/windows/install_files_windows.h"
#include "internal/installer/windows/installation_windows.h"
#include "internal/installer/windows/policy_windows.h"
#include "internal/installer/windows/process_windows.h"
#include "internal/installer/windows/registry_windows.h"
#include "internal/nativehost/platform.h"
#include "internal/nativehost/windows/windows_path.h"

namespace ostrel {
namespace {

// The reason AcceptFolder gives for a folder it would refuse; empty when fine.
std::string folderReason(std::string_view option, const std::string& dir, FolderRole role) {
  // Only the error is of interest here; an accepted folder's value is dropped. The callers pass a
  // phrase such as "the records folder" as `option`.
  auto accepted = AcceptFolder(option, dir, role);
  return accepted.ok() ? std::string() : accepted.error().message;
}

// What finishes an interrupted replacement: this installation's own install
// command, from its record and config.json, run again.
std::string installAgainText(const RunContext& run, const InstallationRecord& record, const InstallLayout& layout) {
  // Folders and browsers come from the record, the allowed IDs only from config.json, so the
  // command can be rebuilt in full only while that file still loads.
  InstallCommand again;
  again.action = InstallAction::kInstall;
  again.installDir = record.installDir;
  again.storageDir = record.storageDir;
  again.browsers = record.browsers;
  if (auto loaded = LoadConfig(layout.configFile); loaded.ok()) {
    again.origins = loaded.value().AllowedOrigins;
    again.addonIds = loaded.value().AllowedExtensions;
  }
  // Reached with both lists empty when config.json does not load or allows nobody. The sentence
  // then asks for the IDs instead of printing a command that lacks them.
  if (again.origins.empty() && again.addonIds.empty()) return "run install again with the extension IDs it is for";
  return RunAgainText(run.env.programPath, again, run.env.localAppData);
}

// The installation record: whether it names this folder (and then speaks
// for the run).
bool reportRecord(Findings& found, const RunContext& run, const std::optional<InstallationRecord>& record,
                  const InstallLayout& layout) {
  // True only when there is a record, which is what lets Status dereference it after testing the
  // returned flag alone.
  const bool recordApplies = record && RecordNames(record, layout.installDir);
  if (!record) {
    found.Problem("no installation record at " + KeyText(kRecordKey));
  } else if (!record->installDir) {
    // This is the record Uninstall writes when it keeps records: no install folder, the first kept
    // folder as storageDir and the others as earlierStorageDirs.
    found.Problem("not installed; the records of an earlier installation stay in " +
                  JoinedNames(RecordsFolders(*record)) + " (uninstall --remove-records removes them)");
  } else if (!recordApplies) {
    found.Problem("the installation record at " + KeyText(kRecordKey) + " names " +
                  record->installDir.value_or("no installation") + ", not " + layout.installDir);
  } else {
    found.Fine("Installation record: " + KeyText(kRecordKey));
    for (const std::string& earlier : record->earlierStorageDirs) {
      found.Note("the records folder used before, " + earlier +
                 ", is still named; uninstall --remove-records"
                 " removes the records there too");
    }
    if (record->previousInstallDir) {
      // An unfinished replacement is a problem even though the record names this folder. The
      // record still applies, so the later checks go on measuring against its browsers and records
      // folder.
      found.Problem("the earlier installation in " + *record->previousInstallDir +
                    " was not fully removed: " + installAgainText(run, *record, layout));
    }
  }
  return recordApplies;
}

// One registration's line: whether the key names `manifest` (`names`),
// another one, or is missing; a problem unless so when `wanted`. Whether it
// names this installation's.
bool reportRegistration(Findings& found, std::string_view displayName, const std::optional<std::string>& value,
                        bool names, bool wanted) {
  // Copied into a std::string because a string_view cannot be joined to the literals below with +.
  const std::string name(displayName);
  // `names` may be true only when `value` is set, since the value is dereferenced here. Both
  // callers keep to this by computing `names` from the same value they pass.
  if (names) {
    found.Fine(name + ": registered, " + *value);
  } else if (value) {
    // A key can exist and hold an empty string. For a wanted browser that gives the problem
    // "<name>: registered to another manifest, no path", which is distinct from "not registered".
    const std::string line = name + ": registered to another manifest, " + (value->empty() ? "no path" : *value);
    if (wanted) {
      found.Problem(line);
    } else {
      found.Fine(line);
    }
  } else if (wanted) {
    found.Problem(name + ": not registered");
  } else {
    found.Fine(name + ": not registered");
  }
  // Independent of `wanted`: a browser that was not chosen but is registered to this manifest
  // still counts as registered, and its policies are checked too.
  return names;
}

// Each browser's key: a chosen browser must name this manifest; without a
// record, at least one must. Firefox's key, when it is wanted or there: it
// must name the Firefox manifest when wanted. The browsers registered to
// this manifest; `firefoxHere` whether Firefox is registered to its own.
InstallResult<std::vector<Browser>> reportRegistrations(Findings& found, HKEY root, const InstallLayout& layout,
                                                        const std::vector<Browser>& chosen, bool recordApplies,
                                                        bool firefoxWanted, bool& firefoxHere) {
  std::vector<Browser> here;
  for (const BrowserInfo& info : kBrowsers) {
    // A failed read leaves the function at once, because a key that cannot be read must not be
    // reported as "not registered".
    ASSIGN_OR_RETURN(const std::optional<std::string> value, ReadRegistration(root, info.registryKey));
    // Without an applying record `chosen` is empty, so no browser is wanted and a missing key is
    // reported as fine; the check after the loop covers that case.
    const bool wanted = std::find(chosen.begin(), chosen.end(), info.browser) != chosen.end();
    if (reportRegistration(found, info.displayName, value, NamesManifest(value, layout), wanted)) {
      here.push_back(info.browser);
    }
  }
  // Firefox is handled outside the loop because it has its own key and its own manifest file, and
  // reports its state through `firefoxHere` instead of the returned list.
  ASSIGN_OR_RETURN(const std::optional<std::string> firefox, ReadRegistration(root, kFirefoxRegistryKey));
  firefoxHere = NamesFirefoxManifest(firefox, layout);
  // With no key and no wish for Firefox nothing is printed. A key that is there gets a line even
  // when Firefox is not wanted.
  if (firefox || firefoxWanted) reportRegistration(found, kFirefoxDisplayName, firefox, firefoxHere, firefoxWanted);
  // With no applying record, this is what turns a complete lack of registrations into a problem.
  // One registration is enough, and Firefox's alone will do.
  if (!recordApplies && here.empty() && !firefoxHere) {
    found.Problem("no browser is registered to " + layout.manifestFile);
  }
  return here;
}

// The policies of each browser registered here, machine and user: one that
// keeps the browser from starting this host is a problem, named.
void reportPolicies(Findings& found, const InstallerEnvironment& env, const std::vector<Browser>& registered) {
  for (const Browser browser : registered) {
    const BrowserInfo& info = InfoFor(browser);
    const std::string_view key = PolicyKeyFor(browser);
    // A browser with no known policy key has nothing to read and is passed over silently.
    if (key.empty()) continue;
    auto machine = ReadNativeMessagingPolicy(env.machineRoot, key);
    auto user = ReadNativeMessagingPolicy(env.registryRoot, key);
    // An unreadable policy is reported as a problem and the loop moves on to the next browser,
    // unlike an unreadable registration, which ends the run. If both reads fail, only the
    // machine's error is shown.
    if (!machine.ok() || !user.ok()) {
      found.Problem((machine.ok() ? user : machine).error().message);
      continue;
    }
    const std::optional<BlockingPolicy> blocking = PolicyBlockingHost(machine.value(), user.value(), kHostName);
    if (!blocking) continue;
    const std::string where = std::string(blocking->level == PolicyLevel::kMachine ? "HKLM\\" : "HKCU\\") +
                              std::string(key) + "\\" + std::string(blocking->name);
    const std::string policy = std::string(info.displayName) + "'s policy " + where;
    // The two policies need different explanations. This one, at 0, shuts out hosts registered per
    // user, which is how this host is registered; the other case is a block that the allowlist
    // does not lift.
    if (blocking->name == kUserLevelHostsPolicy) {
      found.Problem(policy + " = 0 lets " + std::string(info.displayName) +
                    " start only hosts installed for every user, not this one");
    } else {
      found.Problem(policy + " blocks " + std::string(kHostName) + ", and " + std::string(kAllowlistPolicy) +
                    " does not name it");
    }
  }
}

// Hands back the manifest whenever it parses, even if its description is missing, so that
// reportHost and reportConfig can still compare its path and origins. nullopt means there is
// nothing to compare, and the reason has already been reported.
std::optional<HostManifest> reportManifest(Findings& found, const InstallLayout& layout) {
  if (InspectPath(layout.manifestFile) != EntryKind::kFile) {
    found.Problem("the manifest is missing: " + layout.manifestFile);
    return std::nullopt;
  }
  auto bytes = ReadWholeFile(layout.manifestFile, kMaxManifestBytes);
  // A read error is wrapped in the parser's result type, so the single check below reports either
  // failure.
  auto parsed = bytes.ok() ? ParseHostManifest(bytes.value()) : InstallResult<HostManifest>(bytes.error());
  if (!parsed.ok()) {
    found.Problem(parsed.error().message);
    return std::nullopt;
  }
  if (!parsed.value().hasDescription) {
    found.Problem("the host manifest has no description, which the browser requires");
  } else {
    found.Fine("Manifest: " + layout.manifestFile);
  }
  return std::move(parsed).value();
}

// The Firefox manifest: there, Firefox's, naming the host in this folder
// and the add-ons config.json allows. Whether the host may be started as
// Firefox starts it.
bool reportFirefoxManifest(Findings& found, const InstallLayout& layout, const HostResult<HostConfig>& config) {
  // Each failure returns false at once, so at most one problem is named for this file per run.
  // False also keeps the host from being started the way Firefox does it.
  const std::string& path = layout.firefoxManifestFile;
  if (InspectPath(path) != EntryKind::kFile) {
    found.Problem("the Firefox manifest is missing: " + path);
    return false;
  }
  auto bytes = ReadWholeFile(path, kMaxManifestBytes);
  auto parsed = bytes.ok() ? ParseFirefoxManifest(bytes.value()) : InstallResult<HostManifest>(bytes.error());
  if (!parsed.ok()) {
    found.Problem("the Firefox manifest " + path + ": " + parsed.error().message);
    return false;
  }
  // The path must be absolute and also lead to this folder's host; a relative path is refused here
  // without being compared.
  if (!IsAbsoluteWindowsPath(parsed.value().path) || !SameFilePath(parsed.value().path, layout.hostExe)) {
    found.Problem("the Firefox manifest names " + parsed.value().path + ", not the host in " + layout.installDir +
                  "; it was not started as Firefox starts it");
    return false;
  }
  // Skipped when config.json did not load, since there is nothing to compare with and reportConfig
  // names that failure itself.
  if (config.ok() && parsed.value().allowedExtensions != config.value().AllowedExtensions) {
    found.Problem("the Firefox manifest and config.json allow different add-ons");
    return false;
  }
  found.Fine("Firefox manifest: " + path);
  return true;
}

// Whether the host may be started: the manifest names the host in this
// folder, and the host is there.
bool reportHost(Findings& found, const std::optional<HostManifest>& manifest, const InstallLayout& layout) {
  // Starts false without a manifest and adds no message, because reportManifest has already given
  // the reason.
  bool hostUsable = manifest.has_value();
  if (manifest && (!IsAbsoluteWindowsPath(manifest->path) || !SameFilePath(manifest->path, layout.hostExe))) {
    found.Problem("the manifest names " + manifest->path + ", not the host in " + layout.installDir +
                  "; it was not started");
    hostUsable = false;
  }
  // Checked even after a wrong manifest path, so one run can report both. Finding the executable
  // does not set `hostUsable` back to true.
  if (InspectPath(layout.hostExe) != EntryKind::kFile) {
    found.Problem("the host is missing: " + layout.hostExe);
    hostUsable = false;
  } else {
    found.Fine("Host: " + layout.hostExe);
  }
  return hostUsable;
}

// config.json as the host reads it, against the manifest and the record.
void reportConfig(Findings& found, const HostResult<HostConfig>& config, const InstallLayout& layout,
                  const std::optional<HostManifest>& manifest, const InstallationRecord* record) {
  // Nothing below can be read from a config that failed to load, so its error is the only line.
  if (!config.ok()) {
    found.Problem("config.json: " + config.error().Message());
    return;
  }
  found.Fine("Config: " + layout.configFile + " passes the host's checks");
  for (const std::string& origin : config.value().AllowedOrigins) found.Fine("  allows " + origin);
  for (const std::string& addon : config.value().AllowedExtensions) found.Fine("  allows Firefox add-on " + addon);
  found.Fine("  records in " + config.value().StorageDir);
  // Both comparisons are left out when their other side is absent: no parsed manifest here, or a
  // null `record` below when the record does not apply to this folder.
  if (manifest && manifest->allowedOrigins != config.value().AllowedOrigins) {
    found.Problem("the manifest and config.json allow different extensions");
  }
  if (record != nullptr && !SameFilePath(config.value().StorageDir, record->storageDir)) {
    found.Problem("config.json keeps the records in " + config.value().StorageDir + ", the installation record in " +
                  record->storageDir);
  }
}

// The host's version line, and its answer when started as a Chromium
// browser starts it and, with `asFirefox`, as Firefox does.
void reportHostAnswers(Findings& found, const InstallLayout& layout, const HostConfig& config, bool asFirefox) {
  // A failed version query does not stop the starts below; each result gets its own line.
  auto version = HostVersionLine(layout.hostExe);
  if (version.ok()) {
    found.Fine("Version: " + version.value());
  } else {
    found.Problem(version.error().message);
  }
  // `how` is used only for success. On failure the error's own message is the whole line.
  const auto report = [&found](const Result<void, InstallError>& started, std::string_view how) {
    if (started.ok()) {
      found.Fine("Started as " + std::string(how) + " starts it: it answers");
    } else {
      found.Problem(started.error().message);
    }
  };
  // Only the first allowed origin is tried. The test also guards front(), which must not be called
  // on an empty list, as when only Firefox add-ons are allowed.
  if (!config.AllowedOrigins.empty()) {
    report(StartLikeBrowser(layout.hostExe, config.AllowedOrigins.front()), "the browser");
  }
  if (asFirefox && !config.AllowedExtensions.empty()) {
    report(StartLikeFirefox(layout.hostExe, layout.firefoxManifestFile, config.AllowedExtensions.front()), "Firefox");
  }
}

// Takes the folder from config.json or, when that does not load, from the record. The first
// problem found ends the check, so neither the good line nor the note about interrupted saves
// follows it.
void reportRecordsFolder(Findings& found, const std::string& storageDir, std::string_view userSid) {
  std::string problem = folderReason("the records folder", storageDir, FolderRole::kStorage);
  // The check against the user's SID is made only for a folder that AcceptFolder did not refuse.
  if (problem.empty()) problem = FolderProblem(storageDir, userSid);
  if (!problem.empty()) {
    found.Problem(problem);
    return;
  }
  // A folder that does not exist yet is fine: the line then reads "Records folder: not yet
  // created, can be: <folder>".
  found.Fine(std::string("Records folder: ") +
             (InspectPath(storageDir) == EntryKind::kDirectory ? "" : "not yet created, can be: ") + storageDir);
  const std::vector<std::string> saves = InterruptedSavesIn(storageDir);
  if (!saves.empty()) found.Note("temporary files of interrupted saves in " + storageDir + ": " + JoinedNames(saves));
}

// Builds the entry this installation should have and compares it with the one found. A missing or
// differing entry is a finding; only a failed registry read is returned as an error.
Result<void, InstallError> reportSettingsEntry(Findings& found, HKEY root, const InstallLayout& layout) {
  ASSIGN_OR_RETURN(const std::optional<SettingsEntry> entry, ReadSettingsEntry(root));
  if (!entry) {
    found.Problem("no entry in Settings > Apps (" + KeyText(kSettingsKey) + ")");
    return {};
  }
  // The folder as the entry spells it, when it is this folder however spelt.
  const bool here = SameFilePath(entry->installLocation, layout.installDir);
  // The install date, and on the next line the size, are taken from the entry itself, so neither
  // can cause a mismatch.
  SettingsEntry expected = SettingsEntryFor(here ? entry->installLocation : layout.installDir, 0, entry->installDate);
  expected.estimatedSizeKb = entry->estimatedSizeKb;
  const std::string named = "the entry in Settings > Apps (" + KeyText(kSettingsKey) + ")";
  if (entry->systemComponent != 0) {
    found.Problem(named + " is hidden (SystemComponent=" + std::to_string(entry->systemComponent) + ")");
    // Copied so that a hidden entry is not reported a second time as a mismatch. With
    // SystemComponent=1 and everything else equal, the run prints the hidden problem and then no
    // further line.
    expected.systemComponent = entry->systemComponent;
  }
  // Tested before the whole entry, because a wrong uninstall command deserves a more exact message
  // than a general mismatch.
  if (entry->uninstallString != expected.uninstallString ||
      entry->quietUninstallString != expected.quietUninstallString) {
    found.Problem(named + " does not run the installed uninstaller " + layout.installerExe);
  } else if (*entry != expected) {
    found.Problem(named + " does not match this installation");
  } else if (entry->systemComponent == 0) {
    found.Fine("Settings > Apps: " + entry->displayName + " " + entry->displayVersion);
  }
  return {};
}

// The uninstaller the Settings entry runs: there, and this product's.
void reportUninstaller(Findings& found, const InstallLayout& layout) {
  // A directory at this path counts as not this product's, not as missing. InstallerIsOurs is
  // asked only about a file.
  const EntryKind kind = InspectPath(layout.installerExe);
  if (kind == EntryKind::kMissing) {
    found.Problem("the uninstaller is missing: " + layout.installerExe);
  } else if (kind != EntryKind::kFile || !InstallerIsOurs(layout.installerExe)) {
    found.Problem("the uninstaller is not this product's: " + layout.installerExe);
  } else {
    found.Fine("Uninstaller: " + layout.installerExe);
  }
}

// Leftovers are given as a note, not as a problem, and nothing is printed when there are none.
void reportLeftovers(Findings& found, const InstallLayout& layout) {
  const std::vector<std::string> leftovers = LeftoversIn(layout.installDir);
  if (!leftovers.empty()) {
    found.Note("leftovers of interrupted installer runs in " + layout.installDir + ": " + JoinedNames(leftovers));
  }
}

}  // namespace

InstallResult<bool> Status(RunContext& run, const InstallCommand& command,
                           const std::optional<InstallationRecord>& record) {
  const HKEY root = run.env.registryRoot;
  // `command.installDir` must be set by the caller; it is dereferenced without a test.
  const InstallLayout layout = LayoutFor(*command.installDir);
  Findings found(run.out);

  const bool recordApplies = reportRecord(found, run, record, layout);
  // Null stands for "no record speaks for this folder". Otherwise it points into the caller's
  // record, so no copy is made.
  const InstallationRecord* applying = recordApplies ? &*record : nullptr;
  // Kept beyond its own message: a non-empty reason also stops the host from being started further
  // down. The drive is looked at only when the folder itself was accepted.
  std::string reason = folderReason("the install folder", layout.installDir, FolderRole::kInstall);
  if (reason.empty()) reason = DriveProblem(layout.installDir);
  if (!reason.empty()) found.Problem(reason);
  // Loaded once and passed on as a result, so that the helpers judge the same content and a
  // failure is reported in one place, by reportConfig.
  const auto config = LoadConfig(layout.configFile);
  // Firefox is checked when the record or config.json says it is served.
  const bool firefoxWanted = (applying && applying->firefox) ||
                             (config.ok() && !config.value().AllowedExtensions.empty());
  bool firefoxHere = false;
  ASSIGN_OR_RETURN(const std::vector<Browser> registered,
                   reportRegistrations(found, root, layout, applying ? applying->browsers : std::vector<Browser>(),
                                       recordApplies, firefoxWanted, firefoxHere));
  reportPolicies(found, run.env, registered);
  const std::optional<HostManifest> manifest = reportManifest(found, layout);
  // The Firefox manifest is looked at only when Firefox is wanted. A leftover Firefox key alone
  // gets its registration line but no manifest check.
  const bool firefoxUsable = firefoxWanted && reportFirefoxManifest(found, layout, config);
  const bool hostUsable = reportHost(found, manifest, layout);
  reportConfig(found, config, layout, manifest, applying);
  // All three must hold before anything is run. The Firefox start further needs a usable Firefox
  // manifest and Firefox's key naming it, so a registration problem does not prevent the other
  // start.
  if (hostUsable && config.ok() && reason.empty()) {
    reportHostAnswers(found, layout, config.value(), firefoxUsable && firefoxHere);
  }
  // config.json comes first because the host takes its records folder from there; the record
  // stands in when the file does not load. With neither, no folder is known and no line is
  // printed.
  if (config.ok()) {
    reportRecordsFolder(found, config.value().StorageDir, run.userSid);
  } else if (applying) {
    reportRecordsFolder(found, applying->storageDir, run.userSid);
  }
  reportUninstaller(found, layout);
  // An unreadable Settings entry ends the run here, before the leftovers and the closing line.
  RETURN_IF_ERROR(reportSettingsEntry(found, root, layout));
  reportLeftovers(found, layout);
  // The closing line and the returned value both come from Complete(), so this must stay after the
  // last check.
  run.out.Say(found.Complete() ? "Installation complete" : "Installation incomplete");
  return found.Complete();
}

}  // namespace ostrel

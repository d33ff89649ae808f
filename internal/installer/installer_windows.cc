/*
 * Runs one installer command for the current user: the arguments are parsed, completed with
 * defaults and handed to install, uninstall or status, whose result becomes the exit status. All
 * three derive the same file layout from the install folder and compare each browser's
 * registration with the manifest path in it, which tells this installation from another one.
 * Installing works from the files towards the registrations and uninstalling the other way round.
 * The first error ends a run, and steps already done are not undone. Progress goes through the
 * InstallOutput passed in, so the commands themselves do not touch the console.
 */
#include "internal/installer/installer_windows.h"

#include <windows.h>

#include <algorithm>
#include <optional>

#include "internal/nativehost/config.h"
#include "internal/nativehost/config_windows.h"
#include "internal/installer/command.h"
#include "internal/installer/files_windows.h"
#include "internal/installer/process_windows.h"
#include "internal/installer/registry_windows.h"
#include "internal/installer/support_windows.h"
#include "internal/installer/texts.h"
#include "internal/nativehost/scoped_windows.h"
#include "internal/nativehost/windows_path.h"

namespace ostrel {
namespace {

constexpr std::string_view kProgramPrefix = "ostrel-install: ";
// A manifest is a few hundred bytes; anything much larger is not ours.
constexpr std::size_t kMaxManifestBytes = 65536;

// Zero takes the plural: "0 extensions".
std::string_view plural(std::size_t n, std::string_view one, std::string_view many) { return n == 1 ? one : many; }

// Output that cannot be written is dropped without a word, so a missing or closed standard handle
// does not make an installation fail.
void writeHandle(DWORD which, std::string_view text) {
  HANDLE handle = ::GetStdHandle(which);
  if (!IsValidHandle(handle) || text.empty()) return;
  DWORD mode = 0;
  // GetConsoleMode succeeds only for a console handle, which tells a console from a redirected
  // file or pipe. Those get the UTF-8 bytes unchanged, below.
  if (::GetConsoleMode(handle, &mode)) {  // a console shows UTF-16, whatever its code page
    const std::wstring wide = Wide(text);
    DWORD written = 0;
    ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  // WriteFile may take fewer bytes than offered, on a pipe for example, so the rest is offered
  // again. A write of zero bytes ends the loop, which would otherwise never finish.
  for (std::size_t done = 0; done < text.size();) {
    DWORD written = 0;
    if (!::WriteFile(handle, text.data() + done, static_cast<DWORD>(text.size() - done), &written, nullptr) ||
        written == 0) {
      return;
    }
    done += written;
  }
}

// The installation folder's layout, with the folder made absolute and clean.
InstallResult<InstallLayout> layoutOf(const InstallCommand& command) {
  // The install folder must be set by now; RunInstaller calls WithDefaults before any command gets
  // here. Without the absolute form, a relative folder would reach the manifest and the registry,
  // where its meaning would depend on the current folder of whoever reads it.
  ASSIGN_OR_RETURN(std::string dir, FullPath(*command.installDir));
  return LayoutFor(dir);
}

// Whether a browser's registration names this installation's manifest.
enum class Registered : uint8_t { kNo, kHere, kElsewhere };

Registered classify(const std::optional<std::string>& value, const InstallLayout& layout) {
  // Only an absent value counts as kNo. One that is present but empty still goes through the path
  // comparison, and describe gives it a readable name.
  if (!value.has_value()) return Registered::kNo;
  return SameWindowsPath(*value, layout.manifestFile) ? Registered::kHere : Registered::kElsewhere;
}

std::string describe(const std::optional<std::string>& value) {
  return value.has_value() && !value->empty() ? *value : "no manifest path";
}

// Each step refers only to what earlier steps have put in place: the manifest names the host
// executable, and the registrations name the manifest. Keep that order, so that a first install
// that stops midway leaves no browser pointing at a file not yet written.
Result<void, InstallError> install(const InstallCommand& command, InstallOutput& out) {
  // Everything is checked before anything changes.
  ASSIGN_OR_RETURN(const InstallLayout layout, layoutOf(command));
  ASSIGN_OR_RETURN(const std::string program, ProgramPath());
  // The host is looked for beside the running installer, not in the current folder, so the
  // installer can be started from anywhere.
  const std::string source = JoinWindowsPath(ParentWindowsPath(program), kHostExeName);
  if (InspectPath(source) != EntryKind::kFile) {
    return InstallError::Failure(std::string(kHostExeName) + " is missing beside " + std::string(kInstallerExeName) +
                                 ": unpack the whole package and run the installer from there");
  }
  // A missing folder is fine, as CreateFolders makes it below. A link, or a path whose lookup
  // failed, is refused just like a file.
  const EntryKind installDirKind = InspectPath(layout.installDir);
  if (installDirKind != EntryKind::kMissing && installDirKind != EntryKind::kDirectory) {
    return InstallError::Failure(layout.installDir + " is not a folder");
  }
  // Both texts are built in memory before the disk is touched, and the configuration goes through
  // the host's own parser, so values the host would reject stop the run with the old installation
  // intact.
  const std::string configText = ConfigText(command.origins, *command.storageDir);
  const std::string manifestText = ManifestText(layout.hostExe, command.origins);
  if (auto checked = ParseConfig(std::span(reinterpret_cast<const uint8_t*>(configText.data()), configText.size()));
      !checked.ok()) {
    return InstallError::Failure("the configuration would not pass the host's checks: " + checked.error().Message());
  }

  RETURN_IF_ERROR(CreateFolders(layout.installDir));
  // Sweeping comes before the copy, so old executables whose programs have ended are gone before
  // this run perhaps moves another one aside.
  SweepLeftovers(layout.installDir);

  // When the installer runs from the install folder, source and target are one file, and there is
  // nothing to copy.
  if (SameWindowsPath(source, layout.hostExe)) {
    out.Say("Kept " + layout.hostExe + ": the installer runs from the install folder");
  } else {
    ASSIGN_OR_RETURN(const ExecutableReplaced replaced, InstallExecutable(source, layout.hostExe));
    out.Say("Copied " + std::string(kHostExeName) + " to " + layout.installDir);
    if (replaced == ExecutableReplaced::kOldMovedAside) {
      out.Say("The running host keeps its old copy until it ends; new connections use the new one");
    }
  }

  RETURN_IF_ERROR(WriteFileReplacing(layout.configFile, configText));
  // The check above saw only the text in memory; this one loads the file from its final path, as
  // written. It comes before the manifest and the registrations, so on failure this run has
  // changed no registration, though the new config.json stays.
  if (auto loaded = LoadConfig(layout.configFile); !loaded.ok()) {
    return InstallError::Failure("the host refuses the config.json just written (" + loaded.error().Message() +
                                 "); no browser was registered");
  }
  out.Say("Wrote " + layout.configFile + ": " + std::to_string(command.origins.size()) + " " +
          std::string(plural(command.origins.size(), "extension", "extensions")) + ", records in " +
          *command.storageDir);
  RETURN_IF_ERROR(WriteFileReplacing(layout.manifestFile, manifestText));
  out.Say("Wrote " + layout.manifestFile);

  // All browsers in the table are visited, not just the chosen ones, so a repeated install can
  // also take registrations away. Installed for two browsers and run again for one, it finds the
  // other still kHere and deletes that registration. One that names another manifest is not this
  // installation's to delete.
  for (const BrowserInfo& info : kBrowsers) {
    const bool chosen =
        std::find(command.browsers.begin(), command.browsers.end(), info.browser) != command.browsers.end();
    // The old value is read before the write, which overwrites it, so that the output can still
    // say what was replaced.
    ASSIGN_OR_RETURN(const std::optional<std::string> before, ReadRegistration(info.browser));
    const Registered was = classify(before, layout);
    if (chosen) {
      RETURN_IF_ERROR(WriteRegistration(info.browser, layout.manifestFile));
      // The value is read back and compared, so success is reported only for a registration that
      // can be seen to name this manifest.
      ASSIGN_OR_RETURN(const std::optional<std::string> after, ReadRegistration(info.browser));
      if (classify(after, layout) != Registered::kHere) {
        return InstallError::Failure("the registration for " + std::string(info.displayName) + " did not hold");
      }
      out.Say("Registered for " + std::string(info.displayName) + ": " + RegistrationKeyText(info.browser));
      if (was == Registered::kElsewhere) out.Say("  (it named " + describe(before) + " before)");
    } else if (was == Registered::kHere) {
      RETURN_IF_ERROR(DeleteRegistration(info.browser));
      out.Say("Removed the registration for " + std::string(info.displayName));
    } else if (was == Registered::kElsewhere) {
      out.Say("Left the registration for " + std::string(info.displayName) + " alone: it names " + describe(before));
    }
  }
  out.Say("Installed for the current user");
  return {};
}

Result<void, InstallError> uninstall(const InstallCommand& command, InstallOutput& out) {
  ASSIGN_OR_RETURN(const InstallLayout layout, layoutOf(command));
  // The storage folder is known only from config.json, so read it first.
  std::optional<std::string> storageDir;
  // A config.json that does not load is not an error by itself: the folder just stays unknown. It
  // matters only when the records are to be removed, and that is refused here, before the first
  // change.
  if (auto loaded = LoadConfig(layout.configFile); loaded.ok()) storageDir = loaded.value().StorageDir;
  if (command.records == RecordsMode::kRemove && !storageDir) {
    return InstallError::Failure("config.json is missing or invalid, so the records folder is unknown; nothing was"
                                 " changed (uninstall without --remove-records removes the rest)");
  }

  // Registrations go before the files, so none of those removed here is left naming a manifest
  // that has been deleted.
  for (const BrowserInfo& info : kBrowsers) {
    ASSIGN_OR_RETURN(const std::optional<std::string> value, ReadRegistration(info.browser));
    switch (classify(value, layout)) {
      case Registered::kHere:
        RETURN_IF_ERROR(DeleteRegistration(info.browser));
        out.Say("Removed the registration for " + std::string(info.displayName));
        break;
      case Registered::kElsewhere:
        out.Say("Left the registration for " + std::string(info.displayName) + " alone: it names " + describe(value));
        break;
      case Registered::kNo:
        break;
    }
  }

  SweepLeftovers(layout.installDir);
  for (const std::string* file : {&layout.manifestFile, &layout.configFile, &layout.hostExe}) {
    // An absent file is no error and prints no line, so a manifest or host that is already gone
    // does not stop the run. A file in use does, through the error RemoveFile returns.
    ASSIGN_OR_RETURN(const Removal removal, RemoveFile(*file));
    if (removal == Removal::kRemoved) out.Say("Removed " + *file);
  }
  // The order of these tests decides the message: folder removed, then only old copies left, then
  // other files. The last one asks for a directory, so a folder that was never there is not said
  // to hold other files.
  if (RemoveFolderIfEmpty(layout.installDir)) {
    out.Say("Removed " + layout.installDir);
  } else if (HoldsOnlyLeftovers(layout.installDir)) {
    out.Say("Left " + layout.installDir + ": a host that is still running uses an old copy there;"
            " run uninstall again after closing the browser to remove it");
  } else if (InspectPath(layout.installDir) == EntryKind::kDirectory) {
    out.Say("Left " + layout.installDir + ": it holds other files");
  }

  if (command.records == RecordsMode::kRemove) {
    // The path was remembered from config.json, which has been deleted by now. It is present
    // because the check at the top returned when it was not.
    ASSIGN_OR_RETURN(const Removal removal, RemoveRecordsFolder(*storageDir));
    out.Say(removal == Removal::kRemoved ? "Removed the records folder " + *storageDir
                                         : "No records folder at " + *storageDir);
  } else if (storageDir) {
    out.Say("Kept the records in " + *storageDir);
  }
  // The default folders share one parent, %LOCALAPPDATA%\Ostrel; it goes once empty.
  if (command.installDirSource == FolderSource::kDefault) {
    (void)RemoveFolderIfEmpty(std::string(ParentWindowsPath(layout.installDir)));
  }
  out.Say("Uninstalled for the current user");
  return {};
}

// Returns whether the installation is complete and consistent.
InstallResult<bool> status(const InstallCommand& command, InstallOutput& out) {
  // Nothing is repaired here. The flag starts true and is only ever cleared, and the report goes
  // on after a problem so that one run shows them all. Only a folder path that cannot be resolved
  // or a registration that cannot be read ends it early.
  ASSIGN_OR_RETURN(const InstallLayout layout, layoutOf(command));
  bool complete = true;

  bool anyHere = false;
  for (const BrowserInfo& info : kBrowsers) {
    ASSIGN_OR_RETURN(const std::optional<std::string> value, ReadRegistration(info.browser));
    const std::string name(info.displayName);
    switch (classify(value, layout)) {
      case Registered::kHere:
        anyHere = true;
        out.Say(name + ": registered, " + *value);
        break;
      case Registered::kElsewhere:
        out.Say(name + ": registered to another manifest, " + describe(value));
        break;
      case Registered::kNo:
        out.Say(name + ": not registered");
        break;
    }
  }
  // One browser registered here is enough. Others may be unregistered or belong to another
  // installation without making this one incomplete.
  if (!anyHere) complete = false;

  std::optional<HostManifest> manifest;
  if (InspectPath(layout.manifestFile) != EntryKind::kFile) {
    out.Say("Manifest: missing, " + layout.manifestFile);
    complete = false;
  } else {
    auto bytes = ReadWholeFile(layout.manifestFile, kMaxManifestBytes);
    // A failed read and a failed parse end up in one result, so both are told by the same
    // "unusable" line. The parser sees only bytes that were read in full and within the limit.
    auto parsed = bytes.ok() ? ParseHostManifest(bytes.value()) : InstallResult<HostManifest>(bytes.error());
    if (parsed.ok()) {
      manifest = std::move(parsed).value();
      out.Say("Manifest: " + layout.manifestFile);
    } else {
      out.Say("Manifest: unusable, " + parsed.error().message);
      complete = false;
    }
  }

  // The browser starts the path that the manifest names, so that is the host to look for. The
  // expected path stands in only when no manifest could be read.
  const std::string hostExe = manifest ? manifest->path : layout.hostExe;
  const bool hostPresent = InspectPath(hostExe) == EntryKind::kFile;
  out.Say("Host: " + hostExe + (hostPresent ? "" : " (missing)"));
  if (!hostPresent) complete = false;
  // A manifest that names an existing host elsewhere passes the presence check above, yet the
  // installation is still incomplete, since its own host would not be the one started.
  if (manifest && !SameWindowsPath(manifest->path, layout.hostExe)) {
    out.Say("The manifest names a host outside " + layout.installDir);
    complete = false;
  }

  auto config = LoadConfig(layout.configFile);
  if (config.ok()) {
    out.Say("Config: " + layout.configFile + " passes the host's checks");
    for (const std::string& origin : config.value().AllowedOrigins) out.Say("  allows " + origin);
    out.Say("  records in " + config.value().StorageDir);
    // The browser goes by the manifest's list and the host by the one in config.json, so an
    // extension missing from either cannot connect. Without a usable manifest the comparison is
    // skipped; that problem is already counted.
    if (manifest && manifest->allowedOrigins != config.value().AllowedOrigins) {
      out.Say("The manifest and config.json allow different extensions");
      complete = false;
    }
  } else {
    out.Say("Config: " + config.error().Message());
    complete = false;
  }

  // A missing host is already counted, so the version is asked only of one that is there. A host
  // that gives no version line makes the installation incomplete.
  if (hostPresent) {
    auto version = HostVersionLine(hostExe);
    if (version.ok()) {
      out.Say("Version: " + version.value());
    } else {
      out.Say("Version: " + version.error().message);
      complete = false;
    }
  }
  out.Say(complete ? "Installation complete" : "Installation incomplete");
  return complete;
}

// Prints the error and returns the exit status, so that RunInstaller can end with it directly.
int fail(const InstallError& error, InstallOutput& out) {
  std::string text = std::string(kProgramPrefix) + error.message + "\n";
  if (error.kind == InstallError::Kind::kUsage) {
    out.Complain(text + std::string(UsageText()));
    return 2;
  }
  out.Complain(text);
  return 1;
}

}  // namespace

void ConsoleOutput::Say(std::string_view line) { writeHandle(STD_OUTPUT_HANDLE, std::string(line) + "\n"); }

void ConsoleOutput::Complain(std::string_view text) { writeHandle(STD_ERROR_HANDLE, text); }

int RunInstaller(std::span<const std::string> args, InstallOutput& out) {
  auto parsed = ParseInstallCommand(args);
  if (!parsed.ok()) return fail(parsed.error(), out);
  // Help is answered before the defaults are worked out, so it does not depend on LOCALAPPDATA
  // being set.
  if (parsed.value().action == InstallAction::kHelp) {
    for (std::string_view rest = UsageText(); !rest.empty();) {
      // Say takes single lines, so the text is cut at its line feeds: "a\n\nb\n" gives "a", an
      // empty line and "b", with no extra line for the last feed. Without a feed the whole rest is
      // one line.
      const std::size_t end = rest.find('\n');
      out.Say(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return 0;
  }
  auto command = WithDefaults(std::move(parsed).value(), EnvironmentValue(L"LOCALAPPDATA"));
  if (!command.ok()) return fail(command.error(), out);

  switch (command.value().action) {
    case InstallAction::kInstall:
      if (auto done = install(command.value(), out); !done.ok()) return fail(done.error(), out);
      return 0;
    case InstallAction::kUninstall:
      if (auto done = uninstall(command.value(), out); !done.ok()) return fail(done.error(), out);
      return 0;
    case InstallAction::kStatus: {
      auto complete = status(command.value(), out);
      if (!complete.ok()) return fail(complete.error(), out);
      // An incomplete installation shares status 1 with a failure; the difference is that its
      // report went to normal output and nothing went to standard error.
      return complete.value() ? 0 : 1;
    }
    case InstallAction::kHelp:
      break;
  }
  return 0;
}

}  // namespace ostrel

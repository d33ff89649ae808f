// The installer's command line, checked whole before anything on the machine
// is touched, and the folders it falls back on. On Windows:
//
//   install --extension-id ID [--extension-id ID ...]
//           [--firefox-extension-id ID ...] [--storage-dir DIR]
//           [--browser chrome|chromium|edge|firefox ...] [--install-dir DIR]
//   uninstall [--remove-records] [--install-dir DIR] [--from-settings]
//   status [--install-dir DIR]
//
// On Linux (ParseLinuxInstallCommand), where the folders follow the XDG base
// directories and are not chosen:
//
//   install --extension-id ID [--extension-id ID ...]
//           [--browser chrome|chromium|edge|brave|vivaldi ...]
//           [--user-data-dir DIR] [--storage-dir DIR]
//   install --firefox-extension-id ID [--firefox-extension-id ID ...]
//           [--extension-id ID ...] [--browser firefox ...] [--storage-dir DIR]
//   uninstall [--remove-records]
//   status
//
// Deliberate choices:
//  - an extension ID is exactly 32 letters from a to p; it becomes the origin
//    "chrome-extension://ID/", which must then pass the host's own origin
//    pattern. One to sixteen IDs (the host's allowlist limit), none repeated;
//  - install's storage and install folders must be folders on a local drive
//    that can work (AcceptFolder, paths.h), and are kept in one written form;
//    uninstall and status take any absolute --install-dir, so an installation
//    made elsewhere can still be checked and removed. On Linux the storage
//    folder and the user data folder are absolute POSIX paths
//    (AcceptPosixFolder), also kept in one written form;
//  - every option may be written "--name VALUE" or "--name=VALUE"; a
//    single-valued option given twice, an unknown option, an option of
//    another command or a missing value is a usage error;
//  - no Chromium browser named means all three on Windows (when extension
//    IDs are given); on Linux it is left empty for the installer to choose
//    from what exists. A browser named twice is
//    an error, and so is more than one --browser beside --user-data-dir,
//    which names the one folder the manifest goes to;
//  - --from-settings (Windows) is what the Settings entry's UninstallString
//    adds: the run then also tells its outcome in a window and asks whether
//    to remove the records too (installer_windows.h);
//  - Firefox (both installers): --firefox-extension-id takes an add-on ID as Firefox
//    passes it to the host (addonIdPattern), one to sixteen, none repeated;
//    install needs an --extension-id or a --firefox-extension-id. Add-on IDs
//    are always served to Firefox, and Chromium IDs to the Chromium
//    browsers: with no --browser, Firefox gets a manifest when add-on IDs are
//    given and the default Chromium browsers when extension IDs are. A named
//    --browser narrows only the Chromium browsers; --browser firefox just
//    says Firefox aloud, and is a usage error without a
//    --firefox-extension-id, as is a Chromium browser named without an
//    --extension-id. --user-data-dir is a Chromium profile: it needs an
//    --extension-id, and its one-browser rule counts Chromium browsers;
//  - the arguments may instead come from environment variables
//    (ArgumentsFromEnvironment), which no shell re-quotes (Windows).
// Messages quote the offending argument: they are for the person at the
// keyboard, not for an extension.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/browsers.h"
#include "internal/installer/install_error.h"
#include "internal/installer/installation_record.h"
#include "internal/nativehost/config.h"

namespace ostrel {

inline constexpr std::size_t kExtensionIdLetters = 32;

enum class InstallAction : uint8_t { kHelp, kInstall, kUninstall, kStatus };
enum class RecordsMode : uint8_t { kKeep, kRemove };
enum class FolderSource : uint8_t { kGiven, kRecorded, kDefault };

struct InstallCommand {
  InstallAction action = InstallAction::kHelp;
  std::vector<std::string> origins;       // install: "chrome-extension://ID/", in the order given
  std::optional<std::string> storageDir;  // install: accepted form; else recorded, else below %LOCALAPPDATA%
  std::optional<std::string> installDir;  // accepted form; else recorded, else below %LOCALAPPDATA%
  FolderSource installDirSource = FolderSource::kGiven;  // set by WithDefaults
  std::vector<Browser> browsers;             // install: in the order given; on Windows all three when none named and
                                             // extension IDs are given
  std::optional<std::string> userDataDir;    // install on Linux: the manifest goes to DIR/NativeMessagingHosts
  RecordsMode records = RecordsMode::kKeep;  // uninstall
  bool fromSettings = false;                 // uninstall on Windows: started by Settings -> Apps
  std::vector<std::string> addonIds{};       // install: Firefox add-on IDs, in the order given
};

// The option the Settings entry's UninstallString adds.
inline constexpr std::string_view kFromSettingsOption = "--from-settings";

// The usage text: one line per command, each ending with a line feed.
std::string_view UsageText();
// The Linux installer's usage text, in the same form.
std::string_view LinuxUsageText();

// Parses the arguments after the program name. Errors are usage errors.
InstallResult<InstallCommand> ParseInstallCommand(std::span<const std::string> args);
// The same for the Linux installer's command line.
InstallResult<InstallCommand> ParseLinuxInstallCommand(std::span<const std::string> args);

// The one argument that says the real arguments are in the environment:
// kArgumentCountVariable holds their number (decimal, 0 to kMaxArguments),
// and kArgumentVariablePrefix followed by 1, 2, ... each one argument. A
// variable that is missing stands for an empty argument (PowerShell removes
// a variable set to an empty text).
inline constexpr std::string_view kArgumentsFromEnvironment = "--arguments-from-environment";
inline constexpr std::string_view kArgumentCountVariable = "OSTREL_INSTALL_ARGC";
inline constexpr std::string_view kArgumentVariablePrefix = "OSTREL_INSTALL_ARG_";
inline constexpr std::size_t kMaxArguments = 64;

// Reads the arguments through `lookup` (an environment variable's value,
// std::nullopt when unset). Errors are usage errors.
using EnvironmentLookup = std::optional<std::string> (*)(std::string_view name, void* context);
InstallResult<std::vector<std::string>> ArgumentsFromEnvironment(EnvironmentLookup lookup, void* context);

// "chrome,edge": the browsers in the order given, by their argument names.
std::string BrowsersText(std::span<const Browser> browsers);
// The browsers of BrowsersText; std::nullopt for any other text.
std::optional<std::vector<Browser>> ParseBrowsersText(std::string_view text);

// Fills in the folders not given: the install folder from `record`, else
// below `localAppData` (the value of %LOCALAPPDATA%, std::nullopt when
// unset); for install, the storage folder likewise. A failure when a default
// is needed and `localAppData` is missing or not an acceptable folder.
InstallResult<InstallCommand> WithDefaults(InstallCommand command, const std::optional<std::string>& localAppData,
                                           const std::optional<InstallationRecord>& record);

}  // namespace ostrel

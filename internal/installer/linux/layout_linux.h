// Where the Linux installation lives, from the XDG base directories, and the
// fixed names of its files. Plain text logic, tested natively.
//
//   $XDG_DATA_HOME/ostrel/     native-host, ostrel-install (0700), config.json (0600)
//   $XDG_STATE_HOME/ostrel/    installation (the record), lock
//   $XDG_CONFIG_HOME/<browser>/NativeMessagingHosts/com.ostrel.native_host.json
//   or DIR/NativeMessagingHosts/com.ostrel.native_host.json for --user-data-dir DIR
//   $HOME/.mozilla/native-messaging-hosts/com.ostrel.native_host.json (Firefox,
//   which reads only this folder: no XDG variable moves it)
//
// Deliberate choices:
//  - a base directory is its variable's value when that is an absolute path,
//    otherwise (unset, empty or relative, as the XDG rules say) the default
//    below $HOME; every folder must then pass AcceptPosixFolder, so what the
//    record and config.json hold has one spelling and no control character;
//  - the default storage_dir is "$XDG_DATA_HOME/ostrel/records": a name of
//    this user's data folder that no other installation of this user has,
//    which the record keeps from then on (nothing is ever written there).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/browsers.h"
#include "internal/installer/install_error.h"

namespace ostrel {

inline constexpr std::string_view kLinuxHostName = "native-host";
inline constexpr std::string_view kLinuxInstallerName = "ostrel-install";
inline constexpr std::string_view kProductFolder = "ostrel";
inline constexpr std::string_view kRecordFileName = "installation";
inline constexpr std::string_view kLockFileName = "lock";
inline constexpr std::string_view kRecordsSubfolder = "records";
inline constexpr std::string_view kManifestFolderName = "NativeMessagingHosts";
inline constexpr std::string_view kFirefoxManifestFolder = ".mozilla/native-messaging-hosts";

// The value of an environment variable; std::nullopt when unset.
using EnvironmentValueOf = std::function<std::optional<std::string>(std::string_view name)>;

// The XDG base directory of `variable`, else "$HOME/<fallback>"; a failure
// when neither gives an acceptable folder.
InstallResult<std::string> XdgBaseDir(const EnvironmentValueOf& env, std::string_view variable,
                                      std::string_view fallback);

// The installation's files, from the three base directories.
struct LinuxLayout {
  std::string dataDir;  // $XDG_DATA_HOME/ostrel
  std::string hostExe;
  std::string installerExe;
  std::string configFile;
  std::string stateDir;  // $XDG_STATE_HOME/ostrel
  std::string recordFile;
  std::string lockFile;
  std::string configHome;         // $XDG_CONFIG_HOME, where the browsers keep their folders
  std::string defaultStorageDir;  // $XDG_DATA_HOME/ostrel/records
  std::string firefoxManifest;    // below $HOME; empty when $HOME is no acceptable folder
};
InstallResult<LinuxLayout> LinuxLayoutFrom(const EnvironmentValueOf& env);

// The programs and config.json of an installation whose data folder is `dataDir`.
struct ProgramFiles {
  std::string hostExe;
  std::string installerExe;
  std::string configFile;
};
ProgramFiles ProgramFilesIn(std::string_view dataDir);

// `dir` + "/" + `name`.
std::string JoinPosixPath(std::string_view dir, std::string_view name);
// The folder that holds `path` ("/" for a file at the root).
std::string ParentPosixPath(std::string_view path);

// A browser's folder of manifests, and the manifest in a folder.
std::string BrowserManifestFolder(std::string_view configHome, Browser browser);
std::string UserDataManifestFolder(std::string_view userDataDir);
std::string ManifestIn(std::string_view folder);

// The browsers install serves when none is named: every browser whose
// configuration folder exists (`exists`), plus Chrome and Chromium always,
// in the order of kLinuxBrowsers.
std::vector<Browser> DefaultLinuxBrowsers(const std::function<bool(const std::string& folder)>& exists,
                                          std::string_view configHome);

}  // namespace ostrel

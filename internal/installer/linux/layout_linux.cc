/*
 * Works out where the installation's files belong, from environment values passed in by the
 * caller. Base folders are settled first, and the data, state and manifest paths are then joined
 * onto them as text. Nothing here creates a folder; the one question about the disk goes through a
 * callback. Install and removal share these helpers, so a changed name or join also changes which
 * existing files they find.
 */
#include "internal/installer/linux/layout_linux.h"

#include "internal/installer/layout.h"
#include "internal/installer/paths.h"
#include "internal/nativehost/config.h"

namespace ostrel {

// A variable that is unset or not a full path is passed over: XDG_DATA_HOME=data with HOME=/home/u
// gives /home/u/.local/share.
InstallResult<std::string> XdgBaseDir(const EnvironmentValueOf& env, std::string_view variable,
                                      std::string_view fallback) {
  const std::optional<std::string> value = env(variable);
  if (value && value->starts_with('/')) {
    auto accepted = AcceptPosixFolder("$" + std::string(variable), *value);
    // A full path that is not accepted is an error. Falling back to $HOME here would install
    // somewhere the user did not ask for.
    if (!accepted.ok()) return InstallError::Failure(accepted.error().message);
    return accepted;
  }
  const std::optional<std::string> home = env("HOME");
  if (!home || !home->starts_with('/')) {
    return InstallError::Failure("$HOME is not set to a full path, and $" + std::string(variable) +
                                 " names no full path either");
  }
  auto accepted = AcceptPosixFolder("$HOME", JoinPosixPath(*home, fallback));
  if (!accepted.ok()) return InstallError::Failure(accepted.error().message);
  return accepted;
}

// $HOME is needed only for the bases whose own variable gives no full path, so the layout can
// succeed without it.
InstallResult<LinuxLayout> LinuxLayoutFrom(const EnvironmentValueOf& env) {
  ASSIGN_OR_RETURN(const std::string dataHome, XdgBaseDir(env, "XDG_DATA_HOME", ".local/share"));
  ASSIGN_OR_RETURN(const std::string stateHome, XdgBaseDir(env, "XDG_STATE_HOME", ".local/state"));
  ASSIGN_OR_RETURN(std::string configHome, XdgBaseDir(env, "XDG_CONFIG_HOME", ".config"));
  LinuxLayout layout;
  layout.dataDir = JoinPosixPath(dataHome, kProductFolder);
  ProgramFiles files = ProgramFilesIn(layout.dataDir);
  layout.hostExe = std::move(files.hostExe);
  layout.installerExe = std::move(files.installerExe);
  layout.configFile = std::move(files.configFile);
  layout.stateDir = JoinPosixPath(stateHome, kProductFolder);
  layout.recordFile = JoinPosixPath(layout.stateDir, kRecordFileName);
  layout.lockFile = JoinPosixPath(layout.stateDir, kLockFileName);
  layout.configHome = std::move(configHome);
  layout.defaultStorageDir = JoinPosixPath(layout.dataDir, kRecordsSubfolder);
  // Firefox's folder hangs from $HOME and not from an XDG variable. Without a usable $HOME the
  // path stays empty and the rest of the layout still holds; InstallLinuxHost refuses just the
  // commands with add-on IDs.
  if (const std::optional<std::string> home = env("HOME"); home && home->starts_with('/')) {
    auto folder = AcceptPosixFolder("$HOME", JoinPosixPath(*home, kFirefoxManifestFolder));
    if (folder.ok()) layout.firefoxManifest = ManifestIn(folder.value());
  }
  return layout;
}

ProgramFiles ProgramFilesIn(std::string_view dataDir) {
  return {JoinPosixPath(dataDir, kLinuxHostName), JoinPosixPath(dataDir, kLinuxInstallerName),
          JoinPosixPath(dataDir, kConfigFileName)};
}

// Adds a slash only where one is lacking: "/a" and "/a/" with "b" both give "/a/b". An empty
// folder gives "/b", a path from the root.
std::string JoinPosixPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path.append(name);
}

// "/a/b" gives "/a" and "/a" gives "/". A name without a slash also gives "/", so callers should
// pass full paths.
std::string ParentPosixPath(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string BrowserManifestFolder(std::string_view configHome, Browser browser) {
  return JoinPosixPath(JoinPosixPath(configHome, InfoFor(browser).configDir), kManifestFolderName);
}

// No browser folder in between, unlike BrowserManifestFolder: the given folder already stands at
// that level.
std::string UserDataManifestFolder(std::string_view userDataDir) {
  return JoinPosixPath(userDataDir, kManifestFolderName);
}

std::string ManifestIn(std::string_view folder) { return JoinPosixPath(folder, kManifestFileName); }

std::vector<Browser> DefaultLinuxBrowsers(const std::function<bool(const std::string& folder)>& exists,
                                          std::string_view configHome) {
  std::vector<Browser> browsers;
  for (const BrowserInfo& info : kLinuxBrowsers) {
    // These two are included without asking `exists`, so the list is not empty on a machine where
    // no browser has run yet, provided kLinuxBrowsers holds them.
    const bool always = info.browser == Browser::kChrome || info.browser == Browser::kChromium;
    if (always || exists(JoinPosixPath(configHome, info.configDir))) browsers.push_back(info.browser);
  }
  return browsers;
}

}  // namespace ostrel

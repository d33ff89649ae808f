// What an installation consists of: the fixed names of its files, where it
// goes by default, and the paths of its files from its folder.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

inline constexpr std::string_view kHostName = "com.ostrel.native_host";
inline constexpr std::string_view kHostExeName = "native-host.exe";
inline constexpr std::string_view kInstallerExeName = "ostrel-install.exe";
inline constexpr std::string_view kManifestFileName = "com.ostrel.native_host.json";
// Below %LOCALAPPDATA%.
inline constexpr std::string_view kDefaultInstallSubdir = "Ostrel\\NativeHost";
inline constexpr std::string_view kDefaultStorageSubdir = "Ostrel\\Agents";

// Where an installation lives, from its folder.
struct InstallLayout {
  std::string installDir;
  std::string hostExe;
  std::string installerExe;  // the copy Settings runs to uninstall
  std::string configFile;
  std::string manifestFile;
};
InstallLayout LayoutFor(std::string_view installDir);

}  // namespace ostrel

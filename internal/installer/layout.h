// What an installation consists of: the fixed names of its files, where it
// goes by default, and the paths of its files from its folder.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

// The texts `Parts` joined, as one constant text (no terminating zero).
template <const std::string_view&... Parts>
inline constexpr std::array<char, (Parts.size() + ...)> kJoinedChars = [] {
  std::array<char, (Parts.size() + ...)> chars{};
  std::size_t at = 0;
  for (std::string_view part : {Parts...}) {
    for (char c : part) chars[at++] = c;
  }
  return chars;
}();
template <const std::string_view&... Parts>
inline constexpr std::string_view kJoinedText{kJoinedChars<Parts...>.data(), kJoinedChars<Parts...>.size()};

// The host's registered name, which the browsers look up.
inline constexpr std::string_view kHostName = "com.ostrel.native_host";
inline constexpr std::string_view kJsonExtension = ".json";
inline constexpr std::string_view kHostExeName = "native-host.exe";
inline constexpr std::string_view kInstallerExeName = "ostrel-install.exe";
inline constexpr std::string_view kManifestFileName = kJoinedText<kHostName, kJsonExtension>;
// Firefox's manifest lists add-ons instead of origins, so it is a file of its
// own beside the Chromium browsers' one (Windows; its registry key names it).
inline constexpr std::string_view kFirefoxSuffix = ".firefox";
inline constexpr std::string_view kFirefoxManifestFileName = kJoinedText<kHostName, kFirefoxSuffix, kJsonExtension>;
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
  std::string firefoxManifestFile;
};
InstallLayout LayoutFor(std::string_view installDir);

}  // namespace ostrel

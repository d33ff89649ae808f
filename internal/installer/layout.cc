/*
 * Turns an install folder into the full paths of the files in it; the values are positional, so
 * their order must match the fields of InstallLayout.
 */
#include "internal/installer/layout.h"

#include "internal/nativehost/config.h"
#include "internal/nativehost/windows/windows_path.h"

namespace ostrel {

InstallLayout LayoutFor(std::string_view installDir) {
  return {std::string(installDir),
          JoinWindowsPath(installDir, kHostExeName),
          JoinWindowsPath(installDir, kInstallerExeName),
          JoinWindowsPath(installDir, kConfigFileName),
          JoinWindowsPath(installDir, kManifestFileName),
          JoinWindowsPath(installDir, kFirefoxManifestFileName)};
}

}  // namespace ostrel

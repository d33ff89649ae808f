#include "internal/installer/settings_entry.h"

#include "internal/installer/layout.h"
#include "internal/nativehost/version.h"
#include "internal/nativehost/windows/windows_path.h"

namespace ostrel {

SettingsEntry SettingsEntryFor(std::string_view installDir, uint64_t installedBytes) {
  const std::string command = "\"" + JoinWindowsPath(installDir, kInstallerExeName) + "\" uninstall";
  const uint64_t kb = (installedBytes + 1023) / 1024;
  return {std::string(kProductName),
          std::string(kProductVersion),
          "Ostrel",
          std::string(installDir),
          command,
          command,
          1,
          1,
          static_cast<uint32_t>(kb > UINT32_MAX ? UINT32_MAX : kb)};
}

}  // namespace ostrel

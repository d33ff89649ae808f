/*
 * Builds, from an InstallCommand, the text that tells a person how to do the same job again.
 * RunAgainText wraps CommandLineText, which writes the quoted program, the verb and then the
 * options that the verb uses. Folders and browsers that the defaults would supply are left out to
 * keep the line short. Nothing is kept between calls, and a folder that is still unset adds
 * nothing to the line, so folders have to be filled in beforehand.
 */
#include "internal/installer/advice.h"

#include "internal/installer/browsers.h"
#include "internal/installer/layout.h"
#include "internal/nativehost/patterns.h"
#include "internal/nativehost/windows/windows_path.h"

namespace ostrel {
namespace {

// Whether `dir` is the folder `subdir` below %LOCALAPPDATA%.
bool isDefault(const std::string& dir, const std::optional<std::string>& localAppData, std::string_view subdir) {
  // Without a %LOCALAPPDATA% value no folder counts as the default, so CommandLineText writes the
  // folder out.
  return localAppData && SameWindowsPath(dir, JoinWindowsPath(*localAppData, subdir));
}

// All three browsers in their own order: what naming none gives.
bool allBrowsers(const std::vector<Browser>& browsers) {
  if (browsers.size() != kBrowsers.size()) return false;
  for (std::size_t i = 0; i < browsers.size(); ++i) {
    // The order counts: the same three browsers named in another order are written out one by one.
    if (browsers[i] != kBrowsers[i].browser) return false;
  }
  return true;
}

}  // namespace

std::string QuotedArgument(std::string_view argument) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quotation mark follows them.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');  // before the closing quote
  return out + "\"";
}

std::string CommandLineText(std::string_view program, const InstallCommand& command,
                            const std::optional<std::string>& localAppData) {
  std::string line = QuotedArgument(program);
  auto folder = [&](std::string_view option, const std::optional<std::string>& dir, std::string_view subdir) {
    // Captures `line` by reference, so each call appends to the command being built.
    if (dir && !isDefault(*dir, localAppData, subdir)) line += " " + std::string(option) + " " + QuotedArgument(*dir);
  };
  switch (command.action) {
    case InstallAction::kInstall:
      line += " install";
      for (const std::string& origin : command.origins) {
        std::string_view id(origin);
        // Each origin must have the form OriginForExtension gives, scheme, ID and a closing '/':
        // the two removals do not check the length, and a shorter text would be undefined
        // behaviour.
        id.remove_prefix(kOriginScheme.size());
        id.remove_suffix(1);  // the closing '/'
        line += " --extension-id " + std::string(id);
      }
      for (const std::string& addon : command.addonIds) line += " --firefox-extension-id " + QuotedArgument(addon);
      // With add-on IDs alone the browser list is empty. That is not all three, but the loop then
      // writes nothing, which parses back to the same empty list.
      if (!allBrowsers(command.browsers)) {
        for (const Browser browser : command.browsers) line += " --browser " + std::string(InfoFor(browser).argument);
      }
      folder("--install-dir", command.installDir, kDefaultInstallSubdir);
      folder("--storage-dir", command.storageDir, kDefaultStorageSubdir);
      break;
    case InstallAction::kUninstall:
      line += " uninstall";
      if (command.records == RecordsMode::kRemove) line += " --remove-records";
      folder("--install-dir", command.installDir, kDefaultInstallSubdir);
      break;
    case InstallAction::kStatus:
      line += " status";
      folder("--install-dir", command.installDir, kDefaultInstallSubdir);
      break;
    case InstallAction::kHelp:
      line += " help";
      break;
  }
  return line;
}

std::string RunAgainText(std::string_view program, const InstallCommand& command,
                         const std::optional<std::string>& localAppData) {
  if (command.fromSettings) return "uninstall it again in Settings > Apps";
  return "run " + CommandLineText(program, command, localAppData) + " again";
}

}  // namespace ostrel

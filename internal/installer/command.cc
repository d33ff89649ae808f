/*
 * Turns an installer's arguments into an InstallCommand and completes its folders. Both public
 * parsers run parseCommand with their own CommandRules: it reads the verb, checks and stores the
 * options one by one, and last applies the rules that need the whole line. The first error ends
 * the parse, so a caller gets either a complete command or one message. ArgumentsFromEnvironment
 * builds an argument list from numbered variables, for use in place of a real one. WithDefaults is
 * a separate step after parsing that fills unset Windows folders from the installation record,
 * then from %LOCALAPPDATA%.
 */
#include "internal/installer/command.h"

#include <algorithm>

#include "internal/installer/console_text.h"
#include "internal/installer/layout.h"
#include "internal/installer/paths.h"
#include "internal/nativehost/ascii.h"
#include "internal/nativehost/config.h"
#include "internal/nativehost/patterns.h"
#include "internal/nativehost/windows/windows_path.h"

namespace ostrel {
namespace {

constexpr std::string_view kUsage =
    "usage: ostrel-install.exe install --extension-id ID [--extension-id ID ...] [--firefox-extension-id ID ...]"
    " [--storage-dir DIR] [--browser chrome|chromium|edge|firefox ...] [--install-dir DIR]\n"
    "       ostrel-install.exe uninstall [--remove-records] [--install-dir DIR] [--from-settings]\n"
    "       ostrel-install.exe status [--install-dir DIR]\n";

constexpr std::string_view kLinuxUsage =
    "usage: ostrel-install install --extension-id ID [--extension-id ID ...]"
    " [--browser chrome|chromium|edge|brave|vivaldi ...] [--user-data-dir DIR] [--storage-dir DIR]\n"
    "       ostrel-install install --firefox-extension-id ID [--firefox-extension-id ID ...]"
    " [--extension-id ID ...] [--browser firefox ...] [--storage-dir DIR]\n"
    "       ostrel-install uninstall [--remove-records]\n"
    "       ostrel-install status\n";

constexpr std::string_view kExtensionIdOption = "--extension-id";
constexpr std::string_view kStorageDirOption = "--storage-dir";
constexpr std::string_view kBrowserOption = "--browser";
constexpr std::string_view kInstallDirOption = "--install-dir";
constexpr std::string_view kRemoveRecordsOption = "--remove-records";
constexpr std::string_view kUserDataDirOption = "--user-data-dir";
constexpr std::string_view kFirefoxExtensionIdOption = "--firefox-extension-id";
// Firefox is no Browser of browsers.h: its manifest and its IDs are its own,
// and both installers take them alike.
constexpr std::string_view kFirefoxBrowser = "firefox";

// What differs between the two installers' command lines.
struct CommandRules {
  std::string_view usage;
  // Names are looked up only among these, so "brave" is an unknown browser to the Windows rules.
  std::span<const BrowserInfo> browsers;
  std::string_view browserChoices;  // for the message on an unknown browser
  // Linux: POSIX folders, --user-data-dir, no --install-dir, no browsers by default.
  bool forLinux;
};
constexpr CommandRules kWindowsRules{kUsage, kBrowsers, "chrome, chromium, edge or firefox", false};
constexpr CommandRules kLinuxRules{kLinuxUsage, kLinuxBrowsers, "chrome, chromium, edge, brave, vivaldi or firefox",
                                   true};

// Capital letters are refused, not converted, so one extension has only one accepted spelling.
bool isExtensionId(std::string_view id) {
  return id.size() == kExtensionIdLetters &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

struct Option {
  std::string_view name;
  // "--name=" gives an empty value and "--name" gives std::nullopt. The difference matters: the
  // first is refused at once, while the second may take the next argument.
  std::optional<std::string_view> inlineValue;  // from --name=VALUE
};

Option splitOption(std::string_view arg) {
  const std::size_t equals = arg.find('=');
  if (equals == std::string_view::npos) return {arg, std::nullopt};
  // Only the first '=' splits, so --storage-dir=C:\a=b keeps C:\a=b as its value.
  return {arg.substr(0, equals), arg.substr(equals + 1)};
}

// Which options each command takes.
bool takes(const CommandRules& rules, InstallAction action, std::string_view option) {
  // Under the Windows rules this option matches none of the tests below and is refused.
  if (rules.forLinux && action == InstallAction::kInstall && option == kUserDataDirOption) return true;
  // Decided ahead of the lists for each action because install, uninstall and status share it.
  if (option == kInstallDirOption) return !rules.forLinux && action != InstallAction::kHelp;
  if (action == InstallAction::kInstall) {
    return option == kExtensionIdOption || option == kFirefoxExtensionIdOption || option == kStorageDirOption ||
           option == kBrowserOption;
  }
  if (action == InstallAction::kUninstall) return option == kRemoveRecordsOption || option == kFromSettingsOption;
  return false;
}

Result<void, InstallError> addExtensionId(InstallCommand& command, std::string_view id) {
  if (!isExtensionId(id)) {
    return InstallError::Usage("extension ID " + Quoted(id) + " is not 32 letters from a to p");
  }
  // The command stores whole origins, not IDs; CommandLineText in advice.cc cuts the ID out again
  // and relies on this form.
  std::string origin = OriginForExtension(id);
  // Looking for a repeat before the limit means that an ID given again when the list is full is
  // reported as a repeat, not as one too many.
  if (std::find(command.origins.begin(), command.origins.end(), origin) != command.origins.end()) {
    return InstallError::Usage("extension ID " + std::string(id) + " is given twice");
  }
  // Testing for equality is enough because the list starts empty and grows by one at a time.
  if (command.origins.size() == kMaxAllowedOrigins) {
    return InstallError::Usage("at most " + std::to_string(kMaxAllowedOrigins) + " extension IDs can be allowed");
  }
  command.origins.push_back(std::move(origin));
  return {};
}

Result<void, InstallError> addAddonId(InstallCommand& command, std::string_view id) {
  if (!addonIdPattern(id)) {
    return InstallError::Usage("Firefox add-on ID " + Quoted(id) +
                               " is neither name@domain nor {GUID} (its browser_specific_settings.gecko.id)");
  }
  // The text is compared exactly and stored as given, so IDs that differ only in case count as
  // two.
  if (std::find(command.addonIds.begin(), command.addonIds.end(), id) != command.addonIds.end()) {
    return InstallError::Usage("Firefox add-on ID " + std::string(id) + " is given twice");
  }
  if (command.addonIds.size() == kMaxAllowedExtensions) {
    return InstallError::Usage("at most " + std::to_string(kMaxAllowedExtensions) +
                               " Firefox add-on IDs can be allowed");
  }
  command.addonIds.emplace_back(id);
  return {};
}

Result<void, InstallError> addBrowser(const CommandRules& rules, InstallCommand& command, std::string_view name,
                                      bool& firefoxNamed) {
  if (name == kFirefoxBrowser) {
    if (firefoxNamed) return InstallError::Usage("--browser firefox is given twice");
    // The flag lives in parseCommand and not in the command: it serves to find a repeat and to
    // demand an add-on ID at the end. Afterwards only addonIds shows that Firefox is wanted.
    firefoxNamed = true;
    return {};
  }
  const BrowserInfo* info = BrowserNamed(name, rules.browsers);
  if (info == nullptr) {
    return InstallError::Usage("unknown browser " + Quoted(name) + ": use " + std::string(rules.browserChoices));
  }
  // Compares the browsers found, not the texts, and keeps the order in which they were named.
  if (std::find(command.browsers.begin(), command.browsers.end(), info->browser) != command.browsers.end()) {
    return InstallError::Usage("--browser " + std::string(name) + " is given twice");
  }
  command.browsers.push_back(info->browser);
  return {};
}

// install takes only a folder that can work; uninstall and status take any
// absolute folder, so an installation made elsewhere can be checked and removed.
InstallResult<std::string> installFolder(InstallAction action, std::string_view value) {
  if (action == InstallAction::kInstall) return AcceptFolder(kInstallDirOption, value, FolderRole::kInstall);
  if (!IsAbsoluteWindowsPath(value)) {
    return InstallError::Usage(std::string(kInstallDirOption) + " " + Quoted(value) +
                               " is not a full path such as C:\\Users\\me\\Ostrel");
  }
  return std::string(value);
}

Result<void, InstallError> setOnce(std::optional<std::string>& slot, std::string_view option, std::string value) {
  // A refused repeat leaves the first value in place. Callers check the folder before calling, so
  // a second folder that is also unusable is reported as unusable, not as a repeat.
  if (slot.has_value()) return InstallError::Usage(std::string(option) + " is given twice");
  slot = std::move(value);
  return {};
}

InstallResult<InstallCommand> parseCommand(const CommandRules& rules, std::span<const std::string> args) {
  InstallCommand command;
  bool firefoxNamed = false;
  if (args.empty()) return InstallError::Usage("a command is required: install, uninstall or status");
  const std::string_view verb = args[0];
  if (verb == "install") {
    command.action = InstallAction::kInstall;
  } else if (verb == "uninstall") {
    command.action = InstallAction::kUninstall;
  } else if (verb == "status") {
    command.action = InstallAction::kStatus;
  } else if (verb == "help" || verb == "--help" || verb == "-h" || verb == "/?") {
    if (args.size() > 1) return InstallError::Usage("help takes no arguments");
    // The action is not set on this path, so the initial value in InstallCommand has to be the one
    // for help.
    return command;
  } else {
    return InstallError::Usage("unknown command " + Quoted(verb) + ": use install, uninstall or status");
  }

  for (std::size_t i = 1; i < args.size(); ++i) {
    const Option option = splitOption(args[i]);
    // This also catches a stray value, such as the second ID in "--extension-id ID ID": each value
    // needs its own option.
    if (!option.name.starts_with("--")) return InstallError::Usage("unexpected argument " + Quoted(args[i]));
    // Asked before a value is read, so an option foreign to the verb gets this message even when
    // its value is missing too. The branches below rely on it to see only options that the verb
    // takes.
    if (!takes(rules, command.action, option.name)) {
      return InstallError::Usage(std::string(verb) + " does not take " + std::string(option.name));
    }

    // The two options without a value end their turn with `continue`; otherwise the code below
    // would take the next argument as their value.
    if (option.name == kRemoveRecordsOption) {
      if (option.inlineValue) return InstallError::Usage("--remove-records takes no value");
      if (command.records == RecordsMode::kRemove) return InstallError::Usage("--remove-records is given twice");
      command.records = RecordsMode::kRemove;
      continue;
    }
    if (option.name == kFromSettingsOption) {
      if (option.inlineValue) return InstallError::Usage("--from-settings takes no value");
      if (command.fromSettings) return InstallError::Usage("--from-settings is given twice");
      command.fromSettings = true;
      continue;
    }

    std::string_view value;
    if (option.inlineValue) {
      value = *option.inlineValue;
    } else if (i + 1 < args.size()) {
      // The next argument is consumed whatever it looks like. In "--browser --storage-dir D" the
      // browser name is "--storage-dir", which is then refused as unknown.
      value = args[++i];
    } else {
      return InstallError::Usage(std::string(option.name) + " needs a value");
    }
    // Covers both "--name=" and a separate empty argument, so the helpers below never see an empty
    // value.
    if (value.empty()) return InstallError::Usage(std::string(option.name) + " needs a value");

    if (option.name == kExtensionIdOption) {
      RETURN_IF_ERROR(addExtensionId(command, value));
    } else if (option.name == kBrowserOption) {
      RETURN_IF_ERROR(addBrowser(rules, command, value, firefoxNamed));
    } else if (option.name == kFirefoxExtensionIdOption) {
      RETURN_IF_ERROR(addAddonId(command, value));
    } else if (option.name == kStorageDirOption) {
      // The folder rules follow the target system of the command line, not the system this code
      // runs on.
      ASSIGN_OR_RETURN(std::string dir, rules.forLinux ? AcceptPosixFolder(option.name, value)
                                                       : AcceptFolder(option.name, value, FolderRole::kStorage));
      RETURN_IF_ERROR(setOnce(command.storageDir, option.name, std::move(dir)));
    } else if (option.name == kUserDataDirOption) {
      ASSIGN_OR_RETURN(std::string dir, AcceptPosixFolder(option.name, value));
      RETURN_IF_ERROR(setOnce(command.userDataDir, option.name, std::move(dir)));
    } else {  // --install-dir
      // --install-dir is the only option left here. An option newly added to takes needs its own
      // branch above, or its value would be stored as the installation folder.
      ASSIGN_OR_RETURN(std::string dir, installFolder(command.action, value));
      RETURN_IF_ERROR(setOnce(command.installDir, option.name, std::move(dir)));
    }
  }

  // These rules combine several options, so they wait until all are read; that way the order of
  // the options does not matter.
  if (command.action == InstallAction::kInstall) {
    if (command.origins.empty() && command.addonIds.empty()) {
      return InstallError::Usage("install needs at least one --extension-id or --firefox-extension-id");
    }
    if (firefoxNamed && command.addonIds.empty()) {
      return InstallError::Usage("--browser firefox needs a --firefox-extension-id");
    }
    // The test for a non-empty list also makes front() valid. A browser list is only useful with
    // origins, because add-on IDs concern Firefox alone.
    if (command.origins.empty() && !command.browsers.empty()) {
      return InstallError::Usage("--browser " + std::string(InfoFor(command.browsers.front()).argument) +
                                 " needs an --extension-id");
    }
    if (command.origins.empty() && command.userDataDir) {
      return InstallError::Usage("--user-data-dir names a Chromium profile: it needs an --extension-id");
    }
    // DIR is one browser's profile folder: the manifest goes to
    // DIR/NativeMessagingHosts whichever browser it is, so --browser may only
    // say which one.
    if (command.userDataDir && command.browsers.size() > 1) {
      return InstallError::Usage(
          "--user-data-dir takes at most one --browser: with --user-data-dir DIR the manifest goes to"
          " DIR/NativeMessagingHosts only");
    }
    // Naming Firefox alone, or giving add-on IDs alone, chooses no Chromium browser.
    if (command.browsers.empty() && !command.origins.empty() && !rules.forLinux) {
      // Linux leaves the list empty instead. The order of kBrowsers is the one allBrowsers in
      // advice.cc compares with, so a command that named no browser is also written back without
      // any.
      for (const BrowserInfo& b : kBrowsers) command.browsers.push_back(b.browser);
    }
  }
  return command;
}

}  // namespace

std::string_view UsageText() { return kUsage; }
std::string_view LinuxUsageText() { return kLinuxUsage; }

InstallResult<InstallCommand> ParseInstallCommand(std::span<const std::string> args) {
  return parseCommand(kWindowsRules, args);
}

InstallResult<InstallCommand> ParseLinuxInstallCommand(std::span<const std::string> args) {
  return parseCommand(kLinuxRules, args);
}

// Each lookup receives `context` unchanged, so the caller decides where the variables come from.
InstallResult<std::vector<std::string>> ArgumentsFromEnvironment(EnvironmentLookup lookup, void* context) {
  const std::optional<std::string> count = lookup(kArgumentCountVariable, context);
  const std::string countName(kArgumentCountVariable);
  // Accepts one or two digits without a leading zero: "0", "7" and "12" pass, while "07", "100"
  // and an empty text do not. Two digits also keep the sum below at 99 or less, so it cannot
  // overflow.
  if (!count || count->empty() || count->size() > 2 || (count->size() == 2 && (*count)[0] == '0') ||
      !std::all_of(count->begin(), count->end(), IsAsciiDigit)) {
    return InstallError::Usage(std::string(kArgumentsFromEnvironment) + " needs " + countName +
                               " set to the number of arguments");
  }
  std::size_t n = 0;
  // For "12" this gives 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12.
  for (const char digit : *count) n = n * 10 + static_cast<std::size_t>(digit - '0');
  if (n > kMaxArguments) {
    return InstallError::Usage(countName + " is above " + std::to_string(kMaxArguments));
  }
  std::vector<std::string> args;
  for (std::size_t i = 1; i <= n; ++i) {
    // Variables are numbered from 1. An unset one becomes an empty argument instead of being
    // skipped, which keeps the later arguments in their places; the parser then refuses it as a
    // verb, an option or a value.
    args.push_back(lookup(std::string(kArgumentVariablePrefix) + std::to_string(i), context).value_or(""));
  }
  return args;
}

InstallResult<InstallCommand> WithDefaults(InstallCommand command, const std::optional<std::string>& localAppData,
                                           const std::optional<InstallationRecord>& record) {
  // A folder given on the command line wins over the record, and its installDirSource stays as it
  // was.
  if (!command.installDir && record && record->installDir) {
    command.installDir = record->installDir;
    command.installDirSource = FolderSource::kRecorded;
  }
  // Only install needs a storage folder; for uninstall and status it is left as it came.
  if (command.action == InstallAction::kInstall && !command.storageDir && record) {
    command.storageDir = record->storageDir;
  }
  // Worked out after the record has been applied, so the defaults fill only what is still unset.
  const bool needsInstallDir = !command.installDir.has_value();
  const bool needsStorageDir = command.action == InstallAction::kInstall && !command.storageDir.has_value();
  // Returning here means that a missing %LOCALAPPDATA% is an error only when a default is really
  // needed.
  if (!needsInstallDir && !needsStorageDir) return command;
  const std::string_view unusable =
      "%LOCALAPPDATA% is not set to a usable folder: give --install-dir and --storage-dir";
  if (!localAppData.has_value()) return InstallError::Failure(std::string(unusable));
  if (needsInstallDir) {
    auto dir = AcceptFolder("--install-dir", JoinWindowsPath(*localAppData, kDefaultInstallSubdir),
                            FolderRole::kInstall);
    // AcceptFolder's error is reported as a failure and not as wrong usage, since the folder comes
    // from the environment and not from an argument. Its own message is kept in brackets to say
    // what was wrong.
    if (!dir.ok()) return InstallError::Failure(std::string(unusable) + " (" + dir.error().message + ")");
    command.installDir = std::move(dir).value();
    command.installDirSource = FolderSource::kDefault;
  }
  // Independent of the installation folder: when that one was given or recorded, the storage
  // folder can still take its default here.
  if (needsStorageDir) {
    auto dir = AcceptFolder("--storage-dir", JoinWindowsPath(*localAppData, kDefaultStorageSubdir),
                            FolderRole::kStorage);
    if (!dir.ok()) return InstallError::Failure(std::string(unusable) + " (" + dir.error().message + ")");
    command.storageDir = std::move(dir).value();
  }
  return command;
}

}  // namespace ostrel

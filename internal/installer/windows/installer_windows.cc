#include "internal/installer/windows/installer_windows.h"

#include <windows.h>

#include "internal/installer/advice.h"
#include "internal/installer/command.h"
#include "internal/installer/console_text.h"
#include "internal/installer/file_texts.h"
#include "internal/installer/settings_entry.h"
#include "internal/installer/windows/environment_windows.h"
#include "internal/installer/windows/error_text_windows.h"
#include "internal/installer/windows/folder_security_windows.h"
#include "internal/installer/windows/install_files_windows.h"
#include "internal/installer/windows/install_windows.h"
#include "internal/installer/windows/installation_windows.h"
#include "internal/installer/windows/installer_api_windows.h"
#include "internal/installer/windows/registry_windows.h"
#include "internal/installer/windows/status_windows.h"
#include "internal/installer/windows/uninstall_windows.h"
#include "internal/nativehost/windows/scoped_windows.h"

namespace ostrel {
namespace {

constexpr std::string_view kProgramPrefix = "ostrel-install: ";
constexpr std::wstring_view kWindowTitle = L"Ostrel native host";
constexpr std::string_view kRemovedPrefix = "Removed ";
constexpr std::string_view kUninstalledLine = "Uninstalled for the current user";
constexpr std::string_view kRecordsQuestion =
    "Also remove the agent connection records saved for this Windows user?\n\n"
    "No keeps them for a later installation. Removed records cannot be recovered.";
constexpr std::string_view kUsageWindowIntro = "ostrel-install.exe is run from a command prompt:\n\n";

// Passes lines on with their control characters escaped.
class EscapingOutput final : public InstallOutput {
 public:
  explicit EscapingOutput(InstallOutput& out) : out_(out) {}
  void Say(std::string_view line) override { out_.Say(EscapeControlCharacters(line)); }
  void Complain(std::string_view text) override { out_.Complain(text); }

 private:
  InstallOutput& out_;
};

// Passes lines on and keeps them, for the window that ends a run started from Settings.
class KeepingOutput final : public InstallOutput {
 public:
  explicit KeepingOutput(InstallOutput& out) : out_(out) {}
  void Say(std::string_view line) override {
    lines_.emplace_back(line);
    out_.Say(line);
  }
  void Complain(std::string_view text) override {
    complaint_ += text;
    out_.Complain(text);
  }
  const std::vector<std::string>& Lines() const { return lines_; }
  const std::string& Complaint() const { return complaint_; }

 private:
  InstallOutput& out_;
  std::vector<std::string> lines_;
  std::string complaint_;
};

int showWindow(std::string_view text, UINT flags) {
  return LiveInstallerApi().MessageBoxW(nullptr, Wide(text).c_str(), std::wstring(kWindowTitle).c_str(),
                                        flags | MB_SETFOREGROUND);
}

// True when no other process shares this run's console: Explorer or Settings
// started it, and the console window was made for it alone. A command prompt
// shares its console; a run with no console at all (its output redirected,
// as under a test driver) counts none.
bool hasConsoleOfItsOwn() {
  DWORD processes[2];
  return LiveInstallerApi().GetConsoleProcessList(processes, 2) == 1;
}

// The outcome of a run started from Settings: what stayed (every line but
// the removals), or what stopped it.
void showOutcome(int status, const KeepingOutput& kept) {
  if (status != 0) {
    std::string text = kept.Complaint();
    if (text.starts_with(kProgramPrefix)) text.erase(0, kProgramPrefix.size());
    while (text.ends_with('\n')) text.pop_back();
    showWindow("Ostrel native host was not uninstalled: " + text, MB_OK | MB_ICONERROR);
    return;
  }
  std::string text = "Ostrel native host was uninstalled for the current user.";
  std::string notes;
  for (const std::string& line : kept.Lines()) {
    if (!line.starts_with(kRemovedPrefix) && line != kUninstalledLine) notes += "\n" + line;
  }
  showWindow(notes.empty() ? text : text + "\n" + notes, MB_OK | MB_ICONINFORMATION);
}

int fail(const InstallError& error, InstallOutput& out) {
  std::string text = std::string(kProgramPrefix) + EscapeControlCharacters(error.message) + "\n";
  if (error.kind == InstallError::Kind::kUsage) {
    out.Complain(text + std::string(UsageText()));
    return 2;
  }
  out.Complain(text);
  return 1;
}

struct MutexReleaser {
  void operator()(HANDLE mutex) const {
    ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
  }
};
using HeldMutex = std::unique_ptr<void, MutexReleaser>;

// Waits for the run mutex; a failure when another run keeps it.
InstallResult<HeldMutex> takeRunMutex(const std::wstring& name) {
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) {
    return InstallError::Failure("cannot tell whether another installer run is active" +
                                 WindowsErrorSuffix(::GetLastError()));
  }
  const DWORD waited = ::WaitForSingleObject(mutex, kMutexWaitMs);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return HeldMutex(mutex);  // abandoned: a killed run
  ::CloseHandle(mutex);
  return InstallError::Failure("another installer run is active; wait for it to end, then run this again");
}

// Copies of the programs an upgrade moved aside while they ran, and
// temporary files of killed runs, in the folders the record names: they go
// at the first run after they have ended, whatever folder that run is about.
void sweepRecordedFolders(const std::optional<InstallationRecord>& record) {
  if (!record) return;
  for (const std::optional<std::string>* dir : {&record->installDir, &record->previousInstallDir}) {
    if (*dir && InspectPath(**dir) == EntryKind::kDirectory) SweepLeftovers(**dir);
  }
}

int runCommand(const InstallCommand& parsed, InstallOutput& out, const InstallerEnvironment& env) {
  auto sid = CurrentUserSid();
  if (!sid.ok()) return fail(sid.error(), out);
  auto held = takeRunMutex(env.mutexName.empty() ? L"Local\\OstrelNativeHostInstaller-" + Wide(sid.value())
                                                 : env.mutexName);
  if (!held.ok()) return fail(held.error(), out);

  RecordReading reading = RecordReading::kRead;
  auto record = ReadInstallationRecord(env.registryRoot, &reading);
  // A damaged record cannot choose the folder; a given one still works. A
  // later version's record is left to that version, whatever the folder.
  if (!record.ok() && (!parsed.installDir || reading == RecordReading::kLaterFormat)) {
    return fail(record.error(), out);
  }
  std::optional<InstallationRecord> recorded = record.ok() ? record.value() : std::nullopt;
  // An earlier version's installation without a record is upgraded or removed where it is.
  if (record.ok() && !recorded && parsed.action != InstallAction::kStatus) {
    auto found = FindUnrecordedInstallation(env.registryRoot);
    if (!found.ok()) return fail(found.error(), out);
    recorded = std::move(found).value();
  }
  auto command = WithDefaults(parsed, env.localAppData, recorded);
  if (!command.ok()) return fail(command.error(), out);

  // A copy of the installer that uninstalled itself and could not delete itself goes now.
  if (env.tempDir && command.value().action != InstallAction::kStatus) SweepLeftovers(*env.tempDir);
  if (command.value().action != InstallAction::kStatus) sweepRecordedFolders(recorded);
  RunContext run{env, out, sid.value(), RunAgainText(env.programPath, command.value(), env.localAppData)};
  if (!command.value().addonIds.empty() || (recorded && recorded->firefox)) {
    run.browsersToClose = kBrowsersToCloseWithFirefox;
  }
  switch (command.value().action) {
    case InstallAction::kInstall:
      if (auto done = Install(run, command.value(), recorded); !done.ok()) return fail(done.error(), out);
      return 0;
    case InstallAction::kUninstall: {
      InstallCommand uninstall = command.value();
      if (uninstall.fromSettings) {
        // Nothing is asked when nothing could be done.
        if (auto free = CheckHostNotRunning(run, uninstall, recorded); !free.ok()) return fail(free.error(), out);
        if (uninstall.records == RecordsMode::kKeep &&
            showWindow(kRecordsQuestion, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES) {
          uninstall.records = RecordsMode::kRemove;
        }
      }
      if (auto done = Uninstall(run, uninstall, recorded); !done.ok()) return fail(done.error(), out);
      return 0;
    }
    case InstallAction::kStatus: {
      auto complete = Status(run, command.value(), recorded);
      if (!complete.ok()) return fail(complete.error(), out);
      return complete.value() ? 0 : 1;
    }
    case InstallAction::kHelp:
      break;
  }
  return 0;
}

}  // namespace

InstallerEnvironment LiveEnvironment() {
  InstallerEnvironment env;
  env.localAppData = EnvironmentValue("LOCALAPPDATA");
  const std::optional<std::wstring> temp =
      ReadWideText([](wchar_t* buffer, DWORD units) { return ::GetTempPathW(units, buffer); });
  if (temp) env.tempDir = FromWide(*temp);
  auto program = ProgramPath();
  if (program.ok()) env.programPath = program.value();
  SYSTEMTIME today;
  ::GetLocalTime(&today);
  env.installDate = InstallDateText(today.wYear, today.wMonth, today.wDay);
  return env;
}

int RunInstaller(std::span<const std::string> args, InstallOutput& rawOut, const InstallerEnvironment& env) {
  // Started from Explorer with nothing to do: the usage, in a window rather
  // than in a console window that closes at once.
  if (args.empty() && hasConsoleOfItsOwn()) {
    LiveInstallerApi().FreeConsole();
    showWindow(std::string(kUsageWindowIntro) + std::string(UsageText()), MB_OK | MB_ICONINFORMATION);
    return 2;
  }
  auto parsed = ParseInstallCommand(args);
  if (parsed.ok() && parsed.value().fromSettings) {
    // Settings made a console window for this run alone: it goes, and the run ends with a window of its own.
    if (hasConsoleOfItsOwn()) LiveInstallerApi().FreeConsole();
    KeepingOutput kept(rawOut);
    EscapingOutput out(kept);
    const int status = env.programPath.empty()
                           ? fail(InstallError::Failure("cannot find the installer's own path"), out)
                           : runCommand(parsed.value(), out, env);
    showOutcome(status, kept);
    return status;
  }
  EscapingOutput out(rawOut);
  if (!parsed.ok()) return fail(parsed.error(), out);
  if (parsed.value().action == InstallAction::kHelp) {
    for (std::string_view rest = UsageText(); !rest.empty();) {
      const std::size_t end = rest.find('\n');
      out.Say(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return 0;
  }
  if (env.programPath.empty()) return fail(InstallError::Failure("cannot find the installer's own path"), out);
  return runCommand(parsed.value(), out, env);
}

}  // namespace ostrel

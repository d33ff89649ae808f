#include "internal/installer/windows/installer_windows.h"

#include <windows.h>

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
#include "internal/installer/windows/registry_windows.h"
#include "internal/installer/windows/status_windows.h"
#include "internal/installer/windows/uninstall_windows.h"
#include "internal/nativehost/windows/scoped_windows.h"

namespace ostrel {
namespace {

constexpr std::string_view kProgramPrefix = "ostrel-install: ";

// Passes lines on with their control characters escaped.
class EscapingOutput final : public InstallOutput {
 public:
  explicit EscapingOutput(InstallOutput& out) : out_(out) {}
  void Say(std::string_view line) override { out_.Say(EscapeControlCharacters(line)); }
  void Complain(std::string_view text) override { out_.Complain(text); }

 private:
  InstallOutput& out_;
};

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
  RunContext run{env, out, sid.value()};
  switch (command.value().action) {
    case InstallAction::kInstall:
      if (auto done = Install(run, command.value(), recorded); !done.ok()) return fail(done.error(), out);
      return 0;
    case InstallAction::kUninstall:
      if (auto done = Uninstall(run, command.value(), recorded); !done.ok()) return fail(done.error(), out);
      return 0;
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
  return env;
}

int RunInstaller(std::span<const std::string> args, InstallOutput& rawOut, const InstallerEnvironment& env) {
  EscapingOutput out(rawOut);
  auto parsed = ParseInstallCommand(args);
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

/*
 * Carries one installer command from its arguments to an exit status. After parsing, a run works
 * out its paths, takes the lock, reads the record and passes all of it to install, uninstall or
 * status. The lock comes before the record, so that two runs cannot act on the same old state.
 * Errors come back as values, and a single function turns them into text and a status. At the end
 * a run without a record clears away what it created for its lock.
 */
#include "internal/installer/linux/installer_linux.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "internal/installer/command.h"
#include "internal/installer/console_text.h"
#include "internal/installer/linux/commands_linux.h"
#include "internal/installer/linux/files_linux.h"

namespace ostrel {
namespace {

constexpr std::string_view kProgramPrefix = "ostrel-install: ";

// write may accept part of the text: of 10 bytes with 4 taken, the next round sends the other 6.
// An interrupted call is repeated; on other errors the rest is dropped, as there is nowhere left
// to report them.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

class DescriptorOutput final : public InstallOutput {
 public:
  // Joins the newline to the line first, so both normally go out in one write.
  void Say(std::string_view line) override { writeAll(STDOUT_FILENO, std::string(line) + "\n"); }
  void Complain(std::string_view text) override { writeAll(STDERR_FILENO, text); }
};

// Passes lines on with their control characters escaped.
class EscapingOutput final : public InstallOutput {
 public:
  explicit EscapingOutput(InstallOutput& out) : out_(out) {}
  void Say(std::string_view line) override { out_.Say(EscapeControlCharacters(line)); }
  // Passed on unchanged: `fail` has already escaped the message, and the newlines of the usage
  // text must survive.
  void Complain(std::string_view text) override { out_.Complain(text); }

 private:
  // Not owned; the wrapped output must outlive this object.
  InstallOutput& out_;
};

// Escapes the message before adding the newline, so an odd path in it cannot break the one-line
// form. Bad usage gives 2 and the usage text, other failures give 1.
int fail(const InstallError& error, InstallOutput& out) {
  std::string text = std::string(kProgramPrefix) + EscapeControlCharacters(error.message) + "\n";
  if (error.kind == InstallError::Kind::kUsage) {
    out.Complain(text + std::string(LinuxUsageText()));
    return 2;
  }
  out.Complain(text);
  return 1;
}

// The run lock in the state folder. status looks without it when there is
// no state folder, so it leaves nothing behind on a machine without an
// installation.
InstallResult<std::optional<RunLock>> lockRun(const LinuxLayout& layout, InstallAction action, uid_t uid,
                                              std::vector<std::string>& created) {
  if (action == InstallAction::kStatus && InspectEntry(layout.stateDir) == EntryKind::kMissing) {
    return std::optional<RunLock>();
  }
  // Checked before CreateFolders, so a folder with a problem is reported before anything is made.
  const std::string problem = FolderProblem(layout.stateDir, uid);
  if (!problem.empty()) return InstallError::Failure(problem);
  // `created` collects the folders made here, so that runCommand can remove them again.
  RETURN_IF_ERROR(CreateFolders(layout.stateDir, &created));
  ASSIGN_OR_RETURN(RunLock lock, TakeRunLock(layout.lockFile));
  return std::optional<RunLock>(std::move(lock));
}

int dispatch(LinuxRun& run, const InstallCommand& command, const std::optional<InstallationRecord>& record) {
  switch (command.action) {
    case InstallAction::kInstall:
      if (auto done = InstallLinuxHost(run, command, record); !done.ok()) return fail(done.error(), run.out);
      return 0;
    case InstallAction::kUninstall:
      if (auto done = UninstallLinuxHost(run, command, record); !done.ok()) return fail(done.error(), run.out);
      return 0;
    case InstallAction::kStatus: {
      auto complete = LinuxHostStatus(run, record);
      if (!complete.ok()) return fail(complete.error(), run.out);
      // An incomplete installation is not an error: status 1 is returned without a message from
      // `fail`.
      return complete.value() ? 0 : 1;
    }
    // RunLinuxInstaller answers help before it gets here; the case keeps the switch complete.
    case InstallAction::kHelp:
      break;
  }
  return 0;
}

int runCommand(const InstallCommand& command, InstallOutput& out, const LinuxEnvironment& env) {
  auto layout = LinuxLayoutFrom(env.value);
  if (!layout.ok()) return fail(layout.error(), out);
  std::vector<std::string> created;
  // This local holds the lock until the function returns, so reading the record, the command and
  // the clearing up all happen under it.
  auto lock = lockRun(layout.value(), command.action, env.uid, created);
  if (!lock.ok()) return fail(lock.error(), out);
  auto record = ReadLinuxRecord(layout.value());
  if (!record.ok()) return fail(record.error(), out);

  // Keeps references to the layout and the output, both of which outlive it in this function.
  LinuxRun run{layout.value(), out, env.uid, env.installerSource};
  const int status = dispatch(run, command, record.value());
  // A run that leaves no record (refused before it wrote one, or nothing was
  // installed) takes its lock file, the state folder and the folders it
  // created for them away again.
  if (InspectEntry(layout.value().recordFile) == EntryKind::kMissing) {
    (void)RemoveLinuxRecord(layout.value());
    // Goes backwards so that inner folders go before the ones around them; a parent still holding
    // its child would not be empty. The command's status stands whatever happens here.
    for (auto folder = created.rbegin(); folder != created.rend(); ++folder) (void)RemoveFolderIfEmpty(*folder);
  }
  return status;
}

}  // namespace

LinuxEnvironment LiveLinuxEnvironment() {
  LinuxEnvironment env;
  env.value = [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise. An unset variable
    // gives nullopt, one set to nothing gives an empty string.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  env.uid = ::geteuid();
  // With a null buffer realpath allocates the result, hence the free. On failure the path stays
  // empty and RunLinuxInstaller refuses to go on.
  if (char* real = ::realpath("/proc/self/exe", nullptr); real != nullptr) {
    env.installerSource = real;
    std::free(real);
  }
  return env;
}

InstallOutput& ConsoleLinuxOutput() {
  static DescriptorOutput out;
  return out;
}

int RunLinuxInstaller(std::span<const std::string> args, InstallOutput& rawOut, const LinuxEnvironment& env) {
  EscapingOutput out(rawOut);
  auto parsed = ParseLinuxInstallCommand(args);
  if (!parsed.ok()) return fail(parsed.error(), out);
  if (parsed.value().action == InstallAction::kHelp) {
    // Split by hand because Say takes a single line and adds the newline itself. Help returns
    // before the path check and the lock, so it works without either.
    for (std::string_view rest = LinuxUsageText(); !rest.empty();) {
      const std::size_t end = rest.find('\n');
      out.Say(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return 0;
  }
  if (env.installerSource.empty()) return fail(InstallError::Failure("cannot find the installer's own path"), out);
  return runCommand(parsed.value(), out, env);
}

}  // namespace ostrel

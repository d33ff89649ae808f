// The installer's lines on the process's standard output and standard error.
#pragma once

#include <string_view>

#include "internal/installer/windows/run_context_windows.h"

namespace ostrel {

// Standard output and standard error of the process; text goes to a console
// as UTF-16 and to a file or pipe as UTF-8.
class ConsoleOutput final : public InstallOutput {
 public:
  void Say(std::string_view line) override;
  void Complain(std::string_view text) override;
};

}  // namespace ostrel

// What the installer reads of its process's surroundings: its own path and
// environment variables, as UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/installer/install_error.h"

namespace ostrel {

// The full path of the running program.
InstallResult<std::string> ProgramPath();

// An environment variable, std::nullopt when unset or empty.
std::optional<std::string> EnvironmentValue(std::string_view name);

// `text` with its %NAME% references expanded (ExpandEnvironmentStringsW);
// std::nullopt when Windows cannot expand it.
std::optional<std::string> ExpandedText(const std::string& text);

}  // namespace ostrel

/*
 * Fetches the program's own path and environment texts from Windows and returns them as UTF-8. The
 * two environment functions hand ReadWideText a callback that fills a buffer and reports a length,
 * and convert the result only when there is one.
 */
#include "internal/installer/windows/environment_windows.h"

#include <windows.h>

#include "internal/installer/windows/error_text_windows.h"
#include "internal/nativehost/windows/wide_text_windows.h"

namespace ostrel {

InstallResult<std::string> ProgramPath() {
  const std::optional<std::wstring> path = ExecutablePath();
  if (!path) {
    return InstallError::Failure("cannot find the installer's own path" + WindowsErrorSuffix(::GetLastError()));
  }
  return FromWide(*path);
}

std::optional<std::string> EnvironmentValue(std::string_view name) {
  const std::wstring wide = Wide(name);
  // GetEnvironmentVariableW returns 0 for an unset and for an empty variable alike, so the two
  // cannot be told apart here.
  const std::optional<std::wstring> value = ReadWideText([&](wchar_t* buffer, DWORD units) {
    return ::GetEnvironmentVariableW(wide.c_str(), buffer, units);
  });
  if (!value) return std::nullopt;
  return FromWide(*value);
}

std::optional<std::string> ExpandedText(const std::string& text) {
  const std::wstring wide = Wide(text);
  // ExpandEnvironmentStringsW counts the zero both when it fits and when it does not.
  const std::optional<std::wstring> expanded = ReadWideText([&](wchar_t* buffer, DWORD units) -> DWORD {
    const DWORD got = ::ExpandEnvironmentStringsW(wide.c_str(), buffer, units);
    // "abc" needs 4 units: a buffer of 4 or more reports 3, while a buffer of 3 reports 4, the
    // size needed.
    return got == 0 ? 0 : (got <= units ? got - 1 : got);
  });
  if (!expanded) return std::nullopt;
  return FromWide(*expanded);
}

}  // namespace ostrel

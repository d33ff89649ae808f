#include "internal/nativehost/install_support_windows.h"

#include <optional>

#include "internal/nativehost/utf8.h"

namespace ostrel {

std::wstring Wide(std::string_view utf8) {
  const std::optional<std::u16string> wide = ToUTF16(utf8);
  if (!wide) return {};
  return std::wstring(wide->begin(), wide->end());
}

std::string Narrow(std::wstring_view wide) {
  return FromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

std::string WindowsErrorSuffix(DWORD error) { return " (Windows error " + std::to_string(error) + ")"; }

}  // namespace ostrel

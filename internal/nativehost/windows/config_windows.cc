// Reading config.json with the Windows file calls; the checks themselves are
// the portable ParseConfig (config.h).
#include "internal/nativehost/config.h"
#include "internal/nativehost/platform.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/nativehost/windows/read_file_windows.h"
#include "internal/nativehost/windows/scoped_windows.h"
#include "internal/nativehost/windows/wide_text_windows.h"
#include "internal/nativehost/windows/win_api_windows.h"

namespace ostrel {
namespace {

// One byte more than the largest accepted file, so an oversized file is seen
// without ever reading more than this.
constexpr std::size_t kConfigReadLimit = kMaxConfigBytes + 1;

}  // namespace

HostResult<HostConfig> LoadConfig(std::string_view path) {
  const std::optional<std::wstring> widePath = ToWide(path);
  if (!widePath) return problem(kInvalidConfig, kMsgConfigUnavailable);
  // Sharing delete lets an installer rename a new file over this one.
  HANDLE raw = LiveWindowsApi().CreateFileW(widePath->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return problem(kInvalidConfig, kMsgConfigUnavailable);
  const ScopedHandle file = TakeHandle(raw);

  std::vector<uint8_t> bytes(kConfigReadLimit);
  const std::optional<std::size_t> got = ReadUpTo(file.get(), bytes);
  if (!got) return problem(kInvalidConfig, kMsgConfigInvalid);
  bytes.resize(*got);
  return ParseConfig(bytes, IsValidStorageDir);
}

}  // namespace ostrel

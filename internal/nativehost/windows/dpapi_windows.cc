// Sealing and unsealing record bytes with DPAPI for the current user.
#include "internal/nativehost/windows/dpapi_windows.h"

#include <cstring>

#include "internal/nativehost/scope_exit.h"
#include "internal/nativehost/windows/win_api_windows.h"

namespace ostrel {
namespace {

// The byte span DPAPI takes and returns: a 32-bit size, then the first byte.
using dataBlob = DATA_BLOB;

}  // namespace

HostResult<SecretVector<uint8_t>> dpapi(std::span<const uint8_t> input, DpapiMode mode) {
  if (input.empty()) return problem(kStorageUnavailable, kMsgRecordInvalid);
  // dataBlob wants mutable pointers; Windows only reads the input and label.
  dataBlob in{static_cast<DWORD>(input.size()), const_cast<BYTE*>(input.data())};
  dataBlob label{static_cast<DWORD>(kDpapiLabel.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(kDpapiLabel.data()))};
  dataBlob out{0, nullptr};

  WindowsApi& api = LiveWindowsApi();
  const BOOL ok = mode == DpapiMode::kSeal
                      ? api.CryptProtectData(&in, nullptr, &label, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                      : api.CryptUnprotectData(&in, nullptr, &label, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  if (!ok) return problem(kStorageUnavailable, kMsgDpapiFailed);
  if (out.pbData == nullptr) return problem(kStorageUnavailable, kMsgRecordInvalid);
  // Zeroed in place and released on every way out from here, the oversized
  // case too: an unsealed output holds record text.
  const ScopeExit release([&] {
    ::SecureZeroMemory(out.pbData, out.cbData);
    api.LocalFree(out.pbData);
  });
  if (out.cbData > kMaxDpapiOutputBytes) return problem(kStorageUnavailable, kMsgRecordInvalid);

  SecretVector<uint8_t> copy(out.cbData);
  if (out.cbData > 0) std::memcpy(copy.data(), out.pbData, out.cbData);
  return copy;
}

}  // namespace ostrel

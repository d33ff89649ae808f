// Fuzzes ValidateValue with arbitrary bytes as the record text. Every
// refusal must carry one of the two codes the record rules can give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/nativehost/record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ostrel::Result<void, ostrel::HostError> result = ostrel::ValidateValue(text);
  if (!result.ok() && result.error().Code() != ostrel::kInvalidValue &&
      result.error().Code() != ostrel::kInvalidMessage) {
    std::abort();
  }
  return 0;
}

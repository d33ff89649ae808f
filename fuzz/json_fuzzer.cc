// Fuzzes the strict JSON reader. Whatever it accepts must serialise to a text
// that reads back as the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "internal/nativehost/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size heap copy, as otherwise a read that touches the byte after
  // the last one goes unnoticed.
  auto copy = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
  if (size != 0) std::memcpy(copy.get(), data, size);
  auto first = ostrel::StrictJSON(std::span<const uint8_t>(copy.get(), size));
  if (!first.ok()) {
    if (first.error().Code() != ostrel::kInvalidMessage) std::abort();
    return 0;
  }
  const std::string text = ostrel::SerializeJSON(first.value());
  auto exact = std::make_unique<uint8_t[]>(text.size());
  std::memcpy(exact.get(), text.data(), text.size());
  auto second = ostrel::StrictJSON(std::span<const uint8_t>(exact.get(), text.size()));
  if (!second.ok() || !(second.value() == first.value())) std::abort();
  // The serialised form is fixed: writing the re-read tree gives the same text.
  if (ostrel::SerializeJSON(second.value()) != text) std::abort();
  return 0;
}

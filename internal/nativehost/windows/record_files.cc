/*
 * Recognises the record store's files by name alone, testing the fixed part first and then the
 * part that varies; the disk is not consulted.
 */
#include "internal/nativehost/windows/record_files.h"

#include <algorithm>

#include "internal/nativehost/ascii.h"
#include "internal/nativehost/patterns.h"

namespace ostrel {

bool IsRecordFileName(std::string_view name) {
  return name.ends_with(kRecordFileSuffix) && slotPattern(name.substr(0, name.size() - kRecordFileSuffix.size()));
}

bool IsTemporaryRecordFileName(std::string_view name) {
  // The bare prefix is refused here because all_of holds for an empty range.
  if (!name.starts_with(kTemporaryFilePrefix) || name.size() == kTemporaryFilePrefix.size()) return false;
  const std::string_view digits = name.substr(kTemporaryFilePrefix.size());
  return std::all_of(digits.begin(), digits.end(), IsAsciiDigit);
}

}  // namespace ostrel

// The names of the files the record store keeps in the storage directory, for
// the store and for whoever else must recognise them (the installer removes
// exactly these when asked to remove the records):
//   <slot>.dpapi     one sealed record per slot
//   .agent-<digits>  a save's temporary file, while the save runs (or left
//                    behind by a process killed during one)
#pragma once

#include <string_view>

namespace ostrel {

inline constexpr std::string_view kRecordFileSuffix = ".dpapi";
inline constexpr std::string_view kTemporaryFilePrefix = ".agent-";

// "<slot>.dpapi" for a slot the slot rules accept.
bool IsRecordFileName(std::string_view name);

// ".agent-" followed by one or more decimal digits.
bool IsTemporaryRecordFileName(std::string_view name);

}  // namespace ostrel

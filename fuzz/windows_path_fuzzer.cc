// Fuzzes the Windows path rules with arbitrary bytes as a path. For any path:
// cleaning gives a non-empty path without '/'; the parent and the directory
// part are beginnings of the path. For a path accepted as an absolute storage
// folder: cleaning it again changes nothing, and a record file joined to it
// and cleaned keeps the folder's volume prefix, holds only plain elements
// after it and ends in the record's file name: nothing can lead it out of
// the folder's volume. Its stable form is stable (taking it again changes
// nothing), keeps the volume prefix, and, unless it is a literal path, ends
// in no space or period after the prefix.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/nativehost/windows/windows_path.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

constexpr std::string_view kRecordFile = "agent-0123456789abcdef0123456789abcdef.dpapi";

void checkRecordPath(std::string_view folder) {
  std::string prefix(folder.substr(0, ostrel::VolumePrefixLength(folder)));
  for (char& c : prefix) {
    if (c == '/') c = '\\';
  }
  const std::string path = ostrel::CleanWindowsPath(ostrel::JoinWindowsPath(folder, kRecordFile));
  require(path.starts_with(prefix));
  const std::string_view rest = std::string_view(path).substr(prefix.size());
  require(path.ends_with(std::string("\\").append(kRecordFile)));
  for (std::string_view bad : {"\\\\", "\\.\\", "\\..\\"}) require(rest.find(bad) == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const std::string cleaned = ostrel::CleanWindowsPath(path);
  require(!cleaned.empty() && cleaned.find('/') == std::string::npos);
  require(path.starts_with(ostrel::ParentWindowsPath(path)));
  require(path.starts_with(ostrel::DirectoryPart(path)));
  (void)ostrel::WithoutLongPathPrefix(path);
  if (ostrel::IsAbsoluteWindowsPath(path)) {
    require(ostrel::CleanWindowsPath(cleaned) == cleaned);
    checkRecordPath(path);
    const std::string stable = ostrel::StableDirectoryPath(path);
    require(ostrel::StableDirectoryPath(stable) == stable);
    const std::size_t volume = ostrel::VolumePrefixLength(cleaned);
    require(stable.starts_with(cleaned.substr(0, volume)));
    const bool literal = stable.starts_with("\\\\?\\") || stable.starts_with("\\??\\");
    require(literal || stable.size() <= ostrel::VolumePrefixLength(stable) + 1 ||
            (stable.back() != ' ' && stable.back() != '.'));
    checkRecordPath(stable);
  }
  return 0;
}

#include "internal/nativehost/install_paths.h"

namespace ostrel {
namespace {

char LowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool IsWindowsSeparator(char c) { return c == '\\' || c == '/'; }

std::string JoinWindowsPath(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  if (!joined.empty() && !IsWindowsSeparator(joined.back())) joined.push_back('\\');
  joined.append(name);
  return joined;
}

std::string WindowsDirectoryOf(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && !IsWindowsSeparator(path[end - 1])) --end;  // drop the last piece
  if (end == 0) return {};
  const std::size_t separator = end - 1;
  std::size_t keep = separator;
  while (keep > 0 && IsWindowsSeparator(path[keep - 1])) --keep;  // and its separators
  // A drive root keeps its separator: C:\x gives C:\, not the drive-relative C:.
  if (keep == 2 && path[1] == ':') return std::string(path.substr(0, 3));
  if (keep == 0) return std::string(path.substr(0, 1));  // \x gives \ (rooted)
  return std::string(path.substr(0, keep));
}

std::string_view WindowsBaseName(std::string_view path) {
  std::size_t start = path.size();
  while (start > 0 && !IsWindowsSeparator(path[start - 1])) --start;
  return path.substr(start);
}

bool SameWindowsPath(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsWindowsSeparator(a[i]) && IsWindowsSeparator(b[j])) {
      while (i < a.size() && IsWindowsSeparator(a[i])) ++i;
      while (j < b.size() && IsWindowsSeparator(b[j])) ++j;
      continue;
    }
    if (LowerASCII(a[i]) != LowerASCII(b[j])) return false;
    ++i;
    ++j;
  }
  return i == a.size() && j == b.size();
}

}  // namespace ostrel

#include "internal/nativehost/windows/windows_path.h"

#include <algorithm>
#include <vector>

#include "internal/nativehost/ascii.h"

namespace ostrel {
namespace {

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ToLowerAscii(s[i]) != ToLowerAscii(prefix[i])) return false;
  }
  return true;
}

// End (exclusive) of the text before the `nth` separator found at or after
// index `from`; the whole text when there are fewer.
std::size_t upToSeparator(std::string_view s, std::size_t from, int nth) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (IsPathSeparator(s[i]) && --nth == 0) return i;
  }
  return s.size();
}

bool hasDotDotPiece(std::string_view prefix) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= prefix.size(); ++i) {
    if (i == prefix.size() || IsPathSeparator(prefix[i])) {
      if (prefix.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

}  // namespace

std::size_t VolumePrefixLength(std::string_view s) {
  if (s.size() >= 2 && s[1] == ':') return 2;
  if (s.empty() || !IsPathSeparator(s[0])) return 0;

  std::size_t end = 0;
  const bool device = s.size() >= 3 &&
                      ((IsPathSeparator(s[1]) && (s[2] == '.' || s[2] == '?')) || (s[1] == '?' && s[2] == '?')) &&
                      (s.size() == 3 || IsPathSeparator(s[3]));
  if (device) {
    if (s.size() == 3) {
      end = 3;
    } else {
      const std::string_view rest = s.substr(4);
      if (startsWithNoCase(rest, "UNC") && (rest.size() == 3 || IsPathSeparator(rest[3]))) {
        end = upToSeparator(s, 8, 2);  // \\?\UNC\server\share
      } else {
        end = upToSeparator(s, 4, 1);  // \\?\C:
      }
    }
  } else if (s.size() >= 2 && IsPathSeparator(s[1])) {
    end = upToSeparator(s, 2, 2);  // \\server\share
  } else {
    return 0;
  }
  return hasDotDotPiece(s.substr(0, end)) ? 0 : end;
}

bool IsAbsoluteWindowsPath(std::string_view s) {
  const std::size_t prefix = VolumePrefixLength(s);
  if (prefix == 0) return false;
  if (IsPathSeparator(s[0]) && IsPathSeparator(s[1])) return true;
  return prefix < s.size() && IsPathSeparator(s[prefix]);
}

bool IsWindowsDeviceName(std::string_view element) {
  std::string_view base = element.substr(0, element.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper;
  for (char c : base) upper.push_back(ToUpperAscii(c));
  for (std::string_view name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (upper == name) return true;
  }
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  const std::string_view number = std::string_view(upper).substr(3);
  // A digit, or the UTF-8 of a superscript one, two or three.
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" || number == "\xC2\xB2" ||
         number == "\xC2\xB3";
}

bool IsValidWindowsStorageDir(std::string_view path) {
  if (!IsAbsoluteWindowsPath(path)) return false;
  const std::size_t volume = VolumePrefixLength(path);
  if (path.find(':', volume) != std::string_view::npos) return false;
  // Every element, those of the volume prefix included ("\\.\NUL\x").
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsPathSeparator(path[i])) {
      if (i > start && IsWindowsDeviceName(path.substr(start, i - start))) return false;
      start = i + 1;
    }
  }
  return true;
}

std::string JoinWindowsPath(std::string_view directory, std::string_view name) {
  std::string joined(directory);
  if (joined.empty() || !IsPathSeparator(joined.back())) joined.push_back('\\');
  joined.append(name);
  return joined;
}

std::string CleanWindowsPath(std::string_view input) {
  std::string path(input);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  const std::size_t volume = VolumePrefixLength(path);
  const bool rooted = volume < path.size() && path[volume] == '\\';

  std::vector<std::string_view> elements;
  const std::string_view rest = std::string_view(path).substr(volume);
  std::size_t i = 0;
  while (i < rest.size()) {
    if (rest[i] == '\\') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < rest.size() && rest[j] != '\\') ++j;
    const std::string_view element = rest.substr(i, j - i);
    i = j;
    if (element == ".") continue;
    if (element == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);  // a relative path keeps a leading ".."
      }
      continue;
    }
    elements.push_back(element);
  }

  std::string out = path.substr(0, volume);
  if (rooted) out.push_back('\\');
  for (std::size_t k = 0; k < elements.size(); ++k) {
    if (k > 0) out.push_back('\\');
    out.append(elements[k]);
  }
  if (out.empty()) return std::string(1, '.');
  return out;
}

std::string StableDirectoryPath(std::string_view path) {
  std::string dir = CleanWindowsPath(path);
  if (dir.starts_with("\\\\?\\") || dir.starts_with("\\??\\")) return dir;
  // The clean path's elements are separated by single separators and none is
  // "." or ".." (but a relative path's leading ".."), so one pass from the end
  // suffices: trim the final element; when it is left empty, drop it and its
  // separator and go on with the element before it. Every character is looked
  // at once.
  const std::size_t volume = VolumePrefixLength(dir);
  for (;;) {
    const std::size_t lastSeparator = dir.find_last_of('\\');
    const std::size_t elementStart = lastSeparator == std::string::npos ? volume : std::max(volume, lastSeparator + 1);
    std::size_t end = dir.size();
    while (end > elementStart && (dir[end - 1] == ' ' || dir[end - 1] == '.')) --end;
    if (end == dir.size() || elementStart == dir.size()) return dir;
    if (end > elementStart) {
      dir.resize(end);
      return dir;
    }
    // The element was all spaces and periods: it goes, with the separator
    // before it unless that is the root's.
    dir.resize(elementStart);
    if (elementStart > volume + 1 && dir.back() == '\\') dir.pop_back();
    if (dir.empty()) return std::string(1, '.');
  }
}

bool SameWindowsPath(std::string_view a, std::string_view b) {
  const std::string cleanA = CleanWindowsPath(a);
  const std::string cleanB = CleanWindowsPath(b);
  return std::equal(cleanA.begin(), cleanA.end(), cleanB.begin(), cleanB.end(),
                    [](char x, char y) { return ToLowerAscii(x) == ToLowerAscii(y); });
}

std::string_view ParentWindowsPath(std::string_view path) {
  const std::size_t volume = VolumePrefixLength(path);
  std::size_t end = path.size();
  while (end > volume && IsPathSeparator(path[end - 1])) --end;  // trailing separators
  std::size_t start = end;
  while (start > volume && !IsPathSeparator(path[start - 1])) --start;  // the final element
  if (start == end || start == volume) return {};
  // Everything before the final element, less its separators, keeping the
  // root separator of "C:\" or "\".
  std::size_t parentEnd = start;
  while (parentEnd > volume + 1 && IsPathSeparator(path[parentEnd - 1])) --parentEnd;
  return path.substr(0, parentEnd);
}

std::string_view DirectoryPart(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string WithoutLongPathPrefix(std::string_view path) {
  constexpr std::string_view kUncPrefix = "\\\\?\\UNC\\";
  constexpr std::string_view kLongPrefix = "\\\\?\\";
  if (path.starts_with(kUncPrefix)) return "\\\\" + std::string(path.substr(kUncPrefix.size()));
  if (path.starts_with(kLongPrefix) && path.size() >= kLongPrefix.size() + 3 && path[kLongPrefix.size() + 1] == ':' &&
      path[kLongPrefix.size() + 2] == '\\') {
    return std::string(path.substr(kLongPrefix.size()));
  }
  return std::string(path);
}

}  // namespace ostrel

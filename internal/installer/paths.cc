/*
 * Turns a folder given as text into one canonical spelling or refuses it with a reason, and
 * compares Windows paths. AcceptFolder and AcceptPosixFolder check the characters first and then
 * rebuild the path element by element, which drops doubled and trailing separators. The
 * comparisons reduce both paths to the form ComparablePath gives; folders are then split into
 * elements, so a match cannot end in the middle of a name. How two names compare is left to the
 * caller's NameEquality. All of it works on text and given facts, without looking at the disk.
 */
#include "internal/installer/paths.h"

#include <algorithm>
#include <array>
#include <vector>

#include "internal/installer/console_text.h"
#include "internal/nativehost/ascii.h"
#include "internal/nativehost/utf8.h"
#include "internal/nativehost/windows/windows_path.h"

namespace ostrel {
namespace {

// The host's ASCII classes (ascii.h) for the UTF-16 units the folder rules
// work on; a unit above 0x7F is in no class and keeps its case.
bool isAsciiUnit(char16_t c) { return c < 0x80; }
// The range test must come before the cast: U+0141 cut to eight bits would be 0x41, the letter A.
bool isAsciiLetter(char16_t c) { return isAsciiUnit(c) && IsAsciiLetter(static_cast<char>(c)); }
char16_t upperAscii(char16_t c) {
  return isAsciiUnit(c) ? static_cast<char16_t>(ToUpperAscii(static_cast<char>(c))) : c;
}
bool isSeparator(char16_t c) { return isAsciiUnit(c) && IsPathSeparator(static_cast<char>(c)); }
// Covers the control characters below the space, DEL, and the range 0x80 to 0x9F.
bool isControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Names Windows keeps for devices, whatever extension follows: "NUL" and
// "nul.txt" both open the null device.
bool isDeviceName(std::u16string_view element) {
  // Only the part before the first period counts, without its trailing spaces: "nul .txt" becomes
  // "NUL".
  std::u16string base(element.substr(0, element.find(u'.')));
  while (!base.empty() && base.back() == u' ') base.pop_back();
  for (char16_t& c : base) c = upperAscii(c);
  static constexpr std::array<std::u16string_view, 4> kFixed = {u"CON", u"PRN", u"AUX", u"NUL"};
  for (std::u16string_view name : kFixed) {
    if (base == name) return true;
  }
  // COM1 to COM9 and LPT1 to LPT9. "COM10" has five units and "COM0" is below the range, so both
  // pass as plain names.
  return base.size() == 4 && (base.starts_with(u"COM") || base.starts_with(u"LPT")) && base[3] >= u'1' &&
         base[3] <= u'9';
}

std::string narrow(std::u16string_view text) { return FromUTF16(text); }

// The elements of a path's comparable form: the drive (or the server) first.
std::vector<std::string> comparableElements(std::string_view path) {
  std::vector<std::string> elements;
  const std::string text = ComparablePath(path);
  // A missing separator makes `end` the text's size, so the last element is taken and the loop
  // ends. Empty pieces are skipped: "\\server\share" gives "server" and "share".
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\\', at), text.size());
    if (end > at) elements.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return elements;
}

// Whether `path` starts with every element of `prefix`.
bool startsWithElements(const std::vector<std::string>& path, const std::vector<std::string>& prefix,
                        NameEquality equal) {
  // An empty prefix matches nothing; otherwise a path without elements would seem to hold every
  // folder.
  if (prefix.empty() || prefix.size() > path.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (!equal(path[i], prefix[i])) return false;
  }
  return true;
}

}  // namespace

InstallResult<std::string> AcceptFolder(std::string_view option, std::string_view value, FolderRole role) {
  const std::string named = std::string(option) + " " + Quoted(value);
  auto refuse = [&](std::string_view reason) { return InstallError::Usage(named + " " + std::string(reason)); };

  // The list of forbidden characters further down does not include the quotation mark, so this is
  // the check that refuses it.
  if (value.find('"') != std::string_view::npos) {
    return refuse(
        "contains a quotation mark: a folder that ends in a backslash before its closing quote (\"C:\\My Records\\\")"
        " makes Windows read the quote and the rest of the line as part of the folder; leave out the trailing"
        " backslash");
  }
  // The checks and the length limit work on UTF-16 units, not on the UTF-8 bytes of `value`.
  const std::optional<std::u16string> wide = ToUTF16(value);
  if (!wide) return refuse("is not valid text");
  const std::u16string& units = *wide;
  for (const char16_t c : units) {
    if (isControl(c)) return refuse("contains a control character");
  }
  // The size is tested first so that the three units exist. "C:dir" fails at the third unit, as it
  // is relative to the drive's current folder, and a network path fails at the first.
  if (units.size() < 3 || !isAsciiLetter(units[0]) || units[1] != u':' || !isSeparator(units[2])) {
    return refuse(
        "is not a folder on a local drive: give a full path with a drive letter such as C:\\Users\\me\\Ostrel"
        " (network, device and \\\\?\\ paths are not accepted)");
  }
  // Starts after the drive's own colon, so any colon met here is one too many.
  for (std::size_t i = 2; i < units.size(); ++i) {
    const char16_t c = units[i];
    if (c == u':') return refuse("contains a colon after the drive, which Windows does not allow in a name");
    if (c == u'<' || c == u'>' || c == u'|' || c == u'?' || c == u'*') {
      return refuse("contains " + Quoted(std::string(1, static_cast<char>(c))) +
                    ", which Windows does not allow in a name");
    }
    if (c == u'%' && role == FolderRole::kInstall) {
      return refuse("contains a percent sign, which cmd.exe would expand when the browser starts the host");
    }
  }

  // Starts as drive, colon and backslash, which is why the loop begins at unit 3. "C:/Data//x/"
  // becomes "C:\Data\x"; the drive letter keeps its case.
  std::u16string canonical = units.substr(0, 2) + u"\\";
  bool anyElement = false;
  for (std::size_t at = 3; at < units.size();) {
    if (isSeparator(units[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < units.size() && !isSeparator(units[end])) ++end;
    const std::u16string_view element = std::u16string_view(units).substr(at, end - at);
    // An element has at least one unit here, so back() is valid. This test also refuses "." and
    // "..", so no such element reaches the result.
    if (element.back() == u' ' || element.back() == u'.') {
      return refuse("has the name " + Quoted(narrow(element)) +
                    ", which ends in a space or a period that Windows would drop");
    }
    if (isDeviceName(element)) {
      return refuse("has the name " + Quoted(narrow(element)) + ", which Windows keeps for a device");
    }
    if (anyElement) canonical.push_back(u'\\');
    canonical.append(element);
    anyElement = true;
    at = end;
  }
  if (!anyElement) return refuse("is the root of a drive: give a folder below it");
  // Measured on the rebuilt path, so doubled or trailing separators do not count towards the
  // limit.
  if (canonical.size() > kMaxFolderUnits) {
    return refuse("is longer than " + std::to_string(kMaxFolderUnits) + " characters");
  }
  return narrow(canonical);
}

// Follows the same plan as AcceptFolder with fewer rules: a colon, a backslash or a trailing space
// is accepted. The limit is in bytes.
InstallResult<std::string> AcceptPosixFolder(std::string_view option, std::string_view value) {
  const std::string named = std::string(option) + " " + Quoted(value);
  auto refuse = [&](std::string_view reason) { return InstallError::Usage(named + " " + std::string(reason)); };

  // The UTF-16 form serves only these checks; the result is built from the original bytes. U+0085,
  // for example, is two bytes in UTF-8 and shows as one control character only once decoded.
  const std::optional<std::u16string> wide = ToUTF16(value);
  if (!wide) return refuse("is not valid text");
  for (const char16_t c : *wide) {
    if (isControl(c)) return refuse("contains a control character");
  }
  if (!value.starts_with('/')) return refuse("is not a full path such as /home/me/ostrel");

  std::string canonical;
  // Each element is added with a slash before it, so "/home//me/" becomes "/home/me".
  for (std::size_t at = 0; at < value.size();) {
    if (value[at] == '/') {
      ++at;
      continue;
    }
    std::size_t end = value.find('/', at);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view element = value.substr(at, end - at);
    // Resolving ".." as text could name another folder when the element before it is a link, so it
    // is refused.
    if (element == "." || element == "..") {
      return refuse("has a \"" + std::string(element) + "\" element: give the folder without it");
    }
    canonical.push_back('/');
    canonical.append(element);
    at = end;
  }
  // Reached for "/" and "///", which have no element.
  if (canonical.empty()) return refuse("is the root folder: give a folder below it");
  if (canonical.size() > kMaxPosixFolderBytes) {
    return refuse("is longer than " + std::to_string(kMaxPosixFolderBytes) + " bytes");
  }
  return canonical;
}

std::string ComparablePath(std::string_view path) {
  std::string text(path);
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  // "\??\" is the NT spelling of "\\?\": the host's rule then drops either.
  if (text.starts_with("\\??\\")) text[1] = '\\';
  return CleanWindowsPath(WithoutLongPathPrefix(text));
}

// With equal counts the prefix test becomes a full comparison. Two paths without elements are not
// the same folder, because an empty prefix matches nothing.
bool SameFolderPath(std::string_view a, std::string_view b, NameEquality equal) {
  const std::vector<std::string> ea = comparableElements(a), eb = comparableElements(b);
  return ea.size() == eb.size() && startsWithElements(ea, eb, equal);
}

// A folder lies within itself. "C:\Data\x" is within "C:\Data", but "C:\Database" is not, since
// whole elements are compared.
bool FolderWithin(std::string_view inner, std::string_view outer, NameEquality equal) {
  return startsWithElements(comparableElements(inner), comparableElements(outer), equal);
}

// Identities decide when both are known, as one file can have several paths. If either is missing,
// only the path texts are left to compare, and these go to `equal` whole.
bool SameFile(const FileFacts& a, const FileFacts& b, NameEquality equal) {
  if (a.identity && b.identity) return *a.identity == *b.identity;
  return equal(ComparablePath(a.fullPath), ComparablePath(b.fullPath));
}

}  // namespace ostrel

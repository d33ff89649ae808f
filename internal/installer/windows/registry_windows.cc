/*
 * Reads, writes and removes the installer's registry values below a root key that the caller
 * supplies and keeps open. Reads go through readRaw, which returns a type and bytes, and small
 * converters turn these into text, lines or numbers. Writes go the other way: converters build the
 * exact bytes, and writeValues stores them, flushes them and compares them with what readRaw gives
 * back. Removal goes through deleteKey, which can also clear emptied parents. A missing key or
 * value is an ordinary result, while a failed read, write or removal of the key itself becomes an
 * InstallError.
 */
#include "internal/installer/windows/registry_windows.h"

#include <array>

#include "internal/installer/windows/environment_windows.h"
#include "internal/installer/windows/error_text_windows.h"
#include "internal/installer/windows/installer_api_windows.h"
#include "internal/nativehost/version.h"
#include "internal/nativehost/windows/windows_path.h"

namespace ostrel {
namespace {

// Parents are removed up to, not including, this key.
constexpr std::string_view kSoftwareKey = "Software";
// A registry text longer than this is not one the installer wrote.
constexpr DWORD kMaxValueBytes = 65536;

// The registry functions return their error code instead of setting the last error, so the status
// has to be passed in here.
InstallError registryFailure(std::string_view what, std::string_view subkey, LSTATUS status) {
  return InstallError::Failure("cannot " + std::string(what) + " " + KeyText(subkey) +
                               WindowsErrorSuffix(static_cast<DWORD>(status)));
}

// Opens `subkey` for `access`; nullptr with ERROR_FILE_NOT_FOUND when absent.
LSTATUS openKey(HKEY root, std::string_view subkey, REGSAM access, ScopedRegKey& key) {
  HKEY raw = nullptr;
  const LSTATUS status = ::RegOpenKeyExW(root, Wide(subkey).c_str(), 0, access, &raw);
  // On failure the caller's key becomes null, so a handle it held before is closed and cannot be
  // mistaken for this one.
  key.reset(status == ERROR_SUCCESS ? raw : nullptr);
  return status;
}

// A value's raw bytes and type; std::nullopt when the value is missing.
struct RawValue {
  DWORD type = REG_NONE;
  std::vector<uint8_t> bytes;
};
// Asks for the size first, then fetches that many bytes. A null name reads the key's default
// value. The key must be open with KEY_QUERY_VALUE; subkey serves the error texts only.
InstallResult<std::optional<RawValue>> readRaw(HKEY key, std::string_view subkey, const wchar_t* name) {
  for (int attempt = 0; attempt < 4; ++attempt) {  // the value may change between the two calls
    DWORD type = REG_NONE, size = 0;
    LSTATUS status = ::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return std::optional<RawValue>();
    if (status != ERROR_SUCCESS) return registryFailure("read", subkey, status);
    // Checked before the buffer is allocated, so an oversized value costs no memory; exactly 65536
    // bytes still passes.
    if (size > kMaxValueBytes) return InstallError::Failure(KeyText(subkey) + " holds a value larger than expected");
    RawValue value{type, std::vector<uint8_t>(size)};
    status = ::RegQueryValueExW(key, name, nullptr, &value.type, value.bytes.data(), &size);
    // The value grew after its size was taken, so start again with the new size. After four such
    // rounds the loop gives up and reports ERROR_MORE_DATA.
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) return registryFailure("read", subkey, status);
    // The value may also have shrunk between the calls; size now holds the count really read, and
    // the zeros left over would otherwise count as data.
    value.bytes.resize(size);
    return std::optional<RawValue>(std::move(value));
  }
  return registryFailure("read", subkey, ERROR_MORE_DATA);
}

// The UTF-16 text of a string value, without its terminating zeros.
std::wstring unitsOf(const RawValue& value) {
  // The registry does not enforce whole UTF-16 units or a terminator. Division drops an odd last
  // byte (7 bytes give 3 units), and the loop below accepts zero, one or several closing zeros.
  std::wstring text(value.bytes.size() / sizeof(wchar_t), L'\0');
  std::copy(value.bytes.begin(), value.bytes.begin() + static_cast<std::ptrdiff_t>(text.size() * sizeof(wchar_t)),
            reinterpret_cast<uint8_t*>(text.data()));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

std::vector<uint8_t> bytesOf(const std::wstring& units) {
  const auto* first = reinterpret_cast<const uint8_t*>(units.data());
  return std::vector<uint8_t>(first, first + units.size() * sizeof(wchar_t));
}

// The terminating zero is part of the stored data: "ab" becomes 6 bytes, and an empty text 2.
std::vector<uint8_t> stringBytes(std::string_view text) { return bytesOf(Wide(text) + L'\0'); }

std::vector<uint8_t> dwordBytes(uint32_t value) {
  const auto* first = reinterpret_cast<const uint8_t*>(&value);
  return std::vector<uint8_t>(first, first + sizeof(value));
}

// Each line ends in a zero and one more closes the list, so "a" and "b" become the units a 0 b 0
// 0. No lines at all give a single zero.
std::vector<uint8_t> multiStringBytes(const std::vector<std::string>& lines) {
  std::wstring units;
  for (const std::string& line : lines) units += Wide(line) + L'\0';
  return bytesOf(units + L'\0');
}

// Reverses multiStringBytes, on text whose closing zeros unitsOf has already removed. For a 0 b,
// the first end is 1 and the next start 2; no further zero is found, so the end is the size, 3,
// and "b" is the last line. An empty line between two others is kept.
std::vector<std::string> linesOf(const std::wstring& units) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < units.size();) {
    const std::size_t end = std::min(units.find(L'\0', at), units.size());
    lines.push_back(FromWide(std::wstring_view(units).substr(at, end - at)));
    at = end + 1;
  }
  return lines;
}

struct ValueToWrite {
  std::string name;  // empty: the default value
  DWORD type;
  std::vector<uint8_t> bytes;
};

// Creates the key, writes every value, and reads each back.
Result<void, InstallError> writeValues(HKEY root, std::string_view subkey, const std::vector<ValueToWrite>& values) {
  HKEY raw = nullptr;
  // An existing key is opened as it is, and missing parents are created. KEY_QUERY_VALUE is needed
  // as well, for the flush and for reading the values back.
  LSTATUS status = ::RegCreateKeyExW(root, Wide(subkey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &raw, nullptr);
  if (status != ERROR_SUCCESS) return registryFailure("create", subkey, status);
  ScopedRegKey key(raw);
  for (const ValueToWrite& value : values) {
    const std::wstring name = Wide(value.name);
    status = LiveInstallerApi().RegSetValueExW(key.get(), value.name.empty() ? nullptr : name.c_str(), 0, value.type,
                                               value.bytes.data(), static_cast<DWORD>(value.bytes.size()));
    if (status != ERROR_SUCCESS) return registryFailure("set", subkey, status);
  }
  // Windows otherwise writes registry changes to disk some time later; the flush makes them last
  // through a crash or power loss right after this returns.
  status = ::RegFlushKey(key.get());
  if (status != ERROR_SUCCESS) return registryFailure("save", subkey, status);
  for (const ValueToWrite& value : values) {
    const std::wstring name = Wide(value.name);
    ASSIGN_OR_RETURN(const std::optional<RawValue> back,
                     readRaw(key.get(), subkey, value.name.empty() ? nullptr : name.c_str()));
    // Type and bytes must match exactly, terminating zeros included, which is why the converters
    // produce the stored form in full.
    if (!back || back->type != value.type || back->bytes != value.bytes) {
      return InstallError::Failure("the registry did not keep " + KeyText(subkey) +
                                   (value.name.empty() ? std::string() : "\\" + value.name) +
                                   "; nothing else is"
                                   " wrong with it, so run the installer again");
    }
  }
  return {};
}

// True when the key exists and holds neither values nor subkeys.
bool isEmptyKey(HKEY root, const std::string& subkey) {
  ScopedRegKey key;
  // A key that cannot be opened or queried counts as not empty, so that deleteKey leaves it alone.
  if (openKey(root, subkey, KEY_QUERY_VALUE, key) != ERROR_SUCCESS) return false;
  DWORD subkeys = 0, values = 0;
  if (::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return subkeys == 0 && values == 0;
}

// Deletes `subkey` (holding values only); with `parentsToo`, then the parents
// below Software that are left empty.
Result<void, InstallError> deleteKey(HKEY root, std::string_view subkey, bool parentsToo) {
  const LSTATUS status = ::RegDeleteKeyW(root, Wide(subkey).c_str());
  // An absent key counts as removed, and the parents are still tried, so a removal that was cut
  // short after this step can be completed by repeating it. RegDeleteKeyW refuses a key that has
  // subkeys.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return registryFailure("remove", subkey, status);
  if (!parentsToo) return {};
  // For Software\Ostrel\NativeHost this tries Software\Ostrel, then reaches Software and stops.
  // The first parent that is in use or cannot be deleted ends the walk without an error, since the
  // key asked for is already gone.
  for (std::string parent(ParentWindowsPath(subkey)); !parent.empty() && !SameWindowsPath(parent, kSoftwareKey);
       parent = std::string(ParentWindowsPath(parent))) {
    if (!isEmptyKey(root, parent) || ::RegDeleteKeyW(root, Wide(parent).c_str()) != ERROR_SUCCESS) break;
  }
  return {};
}

// keyExists lets the caller tell a missing key from a key without the value; both return
// std::nullopt. It is also false when opening fails, but then an error is returned.
InstallResult<std::optional<RawValue>> readValue(HKEY root, std::string_view subkey, std::string_view name,
                                                 bool& keyExists) {
  ScopedRegKey key;
  const LSTATUS status = openKey(root, subkey, KEY_QUERY_VALUE, key);
  keyExists = status == ERROR_SUCCESS;
  if (status == ERROR_FILE_NOT_FOUND) return std::optional<RawValue>();
  if (status != ERROR_SUCCESS) return registryFailure("read", subkey, status);
  const std::wstring wideName = Wide(name);
  return readRaw(key.get(), subkey, name.empty() ? nullptr : wideName.c_str());
}

// A missing value, another type and an empty string all read as "". Unlike in ReadRegistration, a
// REG_EXPAND_SZ text is returned unexpanded.
std::string textOf(const std::optional<RawValue>& value) {
  if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return "";
  return FromWide(unitsOf(*value));
}

uint32_t dwordOf(const std::optional<RawValue>& value) {
  // The type does not guarantee the length, so anything but 4 bytes reads as 0, as a missing value
  // does; a longer one would overrun number in the copy below.
  if (!value || value->type != REG_DWORD || value->bytes.size() != sizeof(uint32_t)) return 0;
  uint32_t number = 0;
  std::copy(value->bytes.begin(), value->bytes.end(), reinterpret_cast<uint8_t*>(&number));
  return number;
}

}  // namespace

// The text says HKCU whatever root the caller works on; it is for messages and is not used to open
// keys.
std::string KeyText(std::string_view subkey) { return "HKCU\\" + std::string(subkey); }

InstallResult<std::optional<std::string>> ReadRegistration(HKEY root, std::string_view key) {
  bool keyExists = false;
  ASSIGN_OR_RETURN(const std::optional<RawValue> value, readValue(root, key, "", keyExists));
  // No key gives std::nullopt, while a key without a usable default value gives an empty path, so
  // callers can see that something is registered there.
  if (!keyExists) return std::optional<std::string>();
  if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return std::optional<std::string>("");
  std::string text = FromWide(unitsOf(*value));
  if (value->type == REG_EXPAND_SZ) {
    // A value Windows cannot expand names no file of ours.
    text = ExpandedText(text).value_or("");
  }
  return std::optional<std::string>(std::move(text));
}

Result<void, InstallError> WriteRegistration(HKEY root, std::string_view key, const std::string& manifest) {
  // The empty name selects the default value. With REG_SZ, a percent sign in the path is read back
  // literally, because ReadRegistration expands REG_EXPAND_SZ alone.
  return writeValues(root, key, {{"", REG_SZ, stringBytes(manifest)}});
}

Result<void, InstallError> DeleteRegistration(HKEY root, std::string_view key) { return deleteKey(root, key, true); }

// When there is no record or the registry read fails, *reading is left untouched, so the caller
// must give it a starting value.
InstallResult<std::optional<InstallationRecord>> ReadInstallationRecord(HKEY root, RecordReading* reading) {
  bool keyExists = false;
  ASSIGN_OR_RETURN(const std::optional<RawValue> value, readValue(root, kRecordKey, kRecordValue, keyExists));
  // A key that exists without the value counts as no record, so keyExists is not looked at.
  if (!value) return std::optional<InstallationRecord>();
  ReadRecord read;
  // A value of another type is not parsed, and read keeps its initial state.
  if (value->type == REG_MULTI_SZ) read = ReadRecordLines(linesOf(unitsOf(*value)));
  if (reading != nullptr) *reading = read.reading;
  const std::string named = "the installation record " + KeyText(kRecordKey) + "\\" + std::string(kRecordValue);
  // Tested before the general case below, so that a record from a later version is not reported as
  // damaged.
  if (read.reading == RecordReading::kLaterFormat) {
    const std::string writer = read.writtenBy.empty() ? std::string("a later version") : "version " + read.writtenBy;
    return InstallError::Failure(named + " was written by " + writer + " of this product (record format " +
                                 read.format + "), which this installer (version " + std::string(kProductVersion) +
                                 ") cannot read; nothing was changed: use the installer of " + writer + " or later");
  }
  if (read.reading != RecordReading::kRead) {
    return InstallError::Failure(named + " is damaged; give --install-dir to name the installation");
  }
  return std::optional<InstallationRecord>(std::move(read.record));
}

Result<void, InstallError> WriteInstallationRecord(HKEY root, const InstallationRecord& record) {
  return writeValues(root, kRecordKey,
                     {{std::string(kRecordValue), REG_MULTI_SZ, multiStringBytes(RecordLines(record))}});
}

Result<void, InstallError> DeleteInstallationRecord(HKEY root) { return deleteKey(root, kRecordKey, true); }

InstallResult<std::optional<SettingsEntry>> ReadSettingsEntry(HKEY root) {
  ScopedRegKey key;
  const LSTATUS status = openKey(root, kSettingsKey, KEY_QUERY_VALUE, key);
  if (status == ERROR_FILE_NOT_FOUND) return std::optional<SettingsEntry>();
  if (status != ERROR_SUCCESS) return registryFailure("read", kSettingsKey, status);
  SettingsEntry entry;
  // The tables pair each value name with the address of its field in entry, so entry must stay in
  // place until both loops are done.
  const std::array<std::pair<const wchar_t*, std::string*>, 8> texts = {{
      {L"DisplayName", &entry.displayName},
      {L"DisplayVersion", &entry.displayVersion},
      {L"Publisher", &entry.publisher},
      {L"InstallLocation", &entry.installLocation},
      {L"UninstallString", &entry.uninstallString},
      {L"QuietUninstallString", &entry.quietUninstallString},
      {L"DisplayIcon", &entry.displayIcon},
      {L"InstallDate", &entry.installDate},
  }};
  for (const auto& [name, text] : texts) {
    // A missing value leaves its field empty, but a failed read abandons the whole entry.
    ASSIGN_OR_RETURN(const std::optional<RawValue> value, readRaw(key.get(), kSettingsKey, name));
    *text = textOf(value);
  }
  const std::array<std::pair<const wchar_t*, uint32_t*>, 4> numbers = {{
      {L"NoModify", &entry.noModify},
      {L"NoRepair", &entry.noRepair},
      {L"EstimatedSize", &entry.estimatedSizeKb},
      {L"SystemComponent", &entry.systemComponent},
  }};
  for (const auto& [name, number] : numbers) {
    ASSIGN_OR_RETURN(const std::optional<RawValue> value, readRaw(key.get(), kSettingsKey, name));
    *number = dwordOf(value);
  }
  return std::optional<SettingsEntry>(std::move(entry));
}

// The names must match those in ReadSettingsEntry: a name that differs would read as empty or 0
// there, without an error.
Result<void, InstallError> WriteSettingsEntry(HKEY root, const SettingsEntry& entry) {
  return writeValues(root, kSettingsKey,
                     {
                         {"DisplayName", REG_SZ, stringBytes(entry.displayName)},
                         {"DisplayVersion", REG_SZ, stringBytes(entry.displayVersion)},
                         {"Publisher", REG_SZ, stringBytes(entry.publisher)},
                         {"InstallLocation", REG_SZ, stringBytes(entry.installLocation)},
                         {"UninstallString", REG_SZ, stringBytes(entry.uninstallString)},
                         {"QuietUninstallString", REG_SZ, stringBytes(entry.quietUninstallString)},
                         {"DisplayIcon", REG_SZ, stringBytes(entry.displayIcon)},
                         {"InstallDate", REG_SZ, stringBytes(entry.installDate)},
                         {"NoModify", REG_DWORD, dwordBytes(entry.noModify)},
                         {"NoRepair", REG_DWORD, dwordBytes(entry.noRepair)},
                         {"EstimatedSize", REG_DWORD, dwordBytes(entry.estimatedSizeKb)},
                         // Written as 0 (shown), so that a reinstall undoes a
                         // SystemComponent=1 that hid the entry.
                         {"SystemComponent", REG_DWORD, dwordBytes(0)},
                     });
}

// The values go with the key, and an absent key is a success; false keeps the parent even if it is
// left empty.
Result<void, InstallError> DeleteSettingsEntry(HKEY root) { return deleteKey(root, kSettingsKey, false); }

}  // namespace ostrel

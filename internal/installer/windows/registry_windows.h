// The installer's registry keys, all below one root: HKEY_CURRENT_USER in a
// real run, a scratch key in the in-process tests.
//  - the browsers' registrations: the default value of
//    <root>\<BrowserInfo::registryKey>, the full path of the host manifest,
//    and likewise Firefox's, <root>\<kFirefoxRegistryKey>, naming its own;
//  - the installation record, <root>\Software\Ostrel\NativeHost, value
//    "Installation" (REG_MULTI_SZ, RecordLines): where the installation and
//    its records are and which browsers it serves. It is written before an
//    install changes anything and removed last, so a killed run leaves it
//    naming everything there is to finish or remove;
//  - the Settings -> Apps entry,
//    <root>\Software\Microsoft\Windows\CurrentVersion\Uninstall\OstrelNativeHost.
//
// Deliberate choices:
//  - a registration is read as it is, whoever wrote it; a REG_EXPAND_SZ value
//    is expanded first. A key whose default value is missing or not a string
//    reads as registered with an empty path, so it never counts as this
//    installation's and is never removed;
//  - every value written is read back and compared;
//  - removing a registration or the record deletes the key, then the parent
//    keys below <root>\Software that are left with no value and no subkey,
//    so nothing the installer created stays behind. The Settings entry's
//    parent belongs to Windows and stays.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "internal/installer/command.h"
#include "internal/installer/console_text.h"
#include "internal/installer/file_texts.h"
#include "internal/installer/settings_entry.h"

namespace ostrel {

inline constexpr std::string_view kRecordKey = "Software\\Ostrel\\NativeHost";
inline constexpr std::string_view kRecordValue = "Installation";
inline constexpr std::string_view kSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OstrelNativeHost";

struct RegKeyCloser {
  void operator()(HKEY key) const { ::RegCloseKey(key); }
};
using ScopedRegKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegKeyCloser>;

// The key as a person would type it: "HKCU\Software\...".
std::string KeyText(std::string_view subkey);

// The manifest path a registration key (a browser's, or Firefox's) names,
// expanded; std::nullopt when there is no key.
InstallResult<std::optional<std::string>> ReadRegistration(HKEY root, std::string_view key);

// Creates the key (and its parents) and sets its default value to `manifest`.
Result<void, InstallError> WriteRegistration(HKEY root, std::string_view key, const std::string& manifest);

// Deletes the key and its emptied parents; an absent key is fine.
Result<void, InstallError> DeleteRegistration(HKEY root, std::string_view key);

// std::nullopt when there is no record; a failure when it cannot be read, is
// damaged or is of a later major format (which the failure names, with the
// version that wrote it). `reading`, when given, tells the last two apart.
InstallResult<std::optional<InstallationRecord>> ReadInstallationRecord(HKEY root, RecordReading* reading = nullptr);
Result<void, InstallError> WriteInstallationRecord(HKEY root, const InstallationRecord& record);
Result<void, InstallError> DeleteInstallationRecord(HKEY root);

// std::nullopt when there is no entry; values that are missing read as empty.
InstallResult<std::optional<SettingsEntry>> ReadSettingsEntry(HKEY root);
Result<void, InstallError> WriteSettingsEntry(HKEY root, const SettingsEntry& entry);
Result<void, InstallError> DeleteSettingsEntry(HKEY root);

}  // namespace ostrel
